/*
 * Parses minisign public keys and signatures from base64-wrapped text and checks Ed25519
 * signatures with libsodium. Both parsers unwrap the text, split it into lines and copy fixed-size
 * records out of them. Both verify functions end in verifyParts, which compares key ids, checks
 * the signature over the message and then the global signature over the trusted comment. The
 * prehashed flag decides what the message is: the data itself or its 64-byte BLAKE2b hash.
 * Failures come back as a Result with a reason.
 */
#include "minisign.h"

#include <QFile>
#include <QList>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace nv::updater {

namespace {

constexpr QByteArrayView kUntrustedPrefix = "untrusted comment: ";
constexpr QByteArrayView kTrustedPrefix = "trusted comment: ";
// Both records start with a 2-byte algorithm tag and an 8-byte key id, so the key or signature
// begins at offset 10. The parsers check the full size first, and their slices rely on it.
constexpr qsizetype kKeyRecordSize = 2 + 8 + 32;
constexpr qsizetype kSignatureRecordSize = 2 + 8 + 64;
constexpr qint64 kReadChunk = 64 * 1024;

bool sodiumReady() {
    // The static runs sodium_init() once, even with several threads calling. It returns 1 when the
    // library was already initialised, hence the test for 0 or more.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> strictBase64(QByteArrayView text) {
    // Without the abort option Qt skips characters that are not base64, and damaged text would
    // decode to other bytes instead of being refused.
    auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

// The lines of a key or signature file, without line ends and without the empty lines at its end.
QList<QByteArrayView> fileLines(QByteArrayView text) {
    // The lines are views into `text`, so the decoded buffer must outlive them; the parsers keep
    // it in a local until they return.
    QList<QByteArrayView> lines;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        // Accepts both line endings: "a\r\nb\n\n" yields "a", "b" and an empty line, which the
        // loop below drops. An empty line in the middle stays and counts towards the number of
        // lines the parsers expect.
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
    }
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Reads exactly N bytes without looking at the size of `source`; callers must pass a view of at
// least that length.
template <std::size_t N>
void copyInto(std::array<unsigned char, N>& target, QByteArrayView source) {
    std::memcpy(target.data(), source.data(), N);
}

Result<void> verifyParts(const MinisignPublicKey& key, const MinisignSignature& signature,
                         const unsigned char* message, unsigned long long messageSize) {
    if (!sodiumReady())
        return fail(QStringLiteral("signature check unavailable: libsodium did not start"));
    // Comparing ids first gives a message that names both keys. A matching id proves nothing by
    // itself; the check below decides.
    if (key.keyId != signature.keyId)
        return fail(QStringLiteral("signature made with key %1, expected key %2")
                        .arg(minisignKeyIdText(signature.keyId), minisignKeyIdText(key.keyId)));
    if (crypto_sign_verify_detached(signature.signature.data(), message, messageSize, key.key.data()) != 0)
        return fail(QStringLiteral("signature verification failed"));

    // The global signature covers the 64 signature bytes followed by the trusted comment. That
    // ties the comment to this one signature: neither an edited comment nor one taken from another
    // release passes.
    QByteArray global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global.append(signature.trustedComment);
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(global.constData()),
                                    static_cast<unsigned long long>(global.size()), key.key.data()) != 0)
        return fail(QStringLiteral("trusted comment verification failed"));
    return {};
}

} // namespace

Result<MinisignPublicKey> parseMinisignPublicKey(QByteArrayView setting) {
    const QByteArrayView trimmed = setting.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("public key is empty"));
    const auto file = strictBase64(trimmed);
    if (!file)
        return fail(QStringLiteral("public key is not base64 text"));
    const auto lines = fileLines(*file);
    // Exactly two lines: the comment, whose text is not used further, and the key record.
    if (lines.size() != 2 || !lines[0].startsWith(kUntrustedPrefix))
        return fail(QStringLiteral("public key is not a minisign public key file"));
    const auto record = strictBase64(lines[1]);
    if (!record || record->size() != kKeyRecordSize)
        return fail(QStringLiteral("public key line is malformed"));
    if (!record->startsWith("Ed"))
        return fail(QStringLiteral("public key is not an Ed25519 key"));

    MinisignPublicKey key;
    copyInto(key.keyId, QByteArrayView(*record).sliced(2, 8));
    copyInto(key.key, QByteArrayView(*record).sliced(10, 32));
    return key;
}

Result<MinisignSignature> parseMinisignSignature(QByteArrayView encoded) {
    const QByteArrayView trimmed = encoded.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("signature is empty"));
    const auto file = strictBase64(trimmed);
    if (!file)
        return fail(QStringLiteral("signature is not base64 text"));
    const auto lines = fileLines(*file);
    // Four lines in fixed order: untrusted comment, signature record, trusted comment, global
    // signature. The untrusted comment is covered by neither signature, so its text is not kept.
    if (lines.size() != 4 || !lines[0].startsWith(kUntrustedPrefix) || !lines[2].startsWith(kTrustedPrefix))
        return fail(QStringLiteral("signature is not a minisign signature file"));

    const auto record = strictBase64(lines[1]);
    if (!record || record->size() != kSignatureRecordSize)
        return fail(QStringLiteral("signature line is malformed"));
    MinisignSignature signature;
    // The tags differ only in case: "ED" signs the hash, "Ed" the data itself. Mixing them up
    // would check the signature against the wrong message.
    if (record->startsWith("ED"))
        signature.prehashed = true;
    else if (!record->startsWith("Ed"))
        return fail(QStringLiteral("signature algorithm is not supported"));
    copyInto(signature.keyId, QByteArrayView(*record).sliced(2, 8));
    copyInto(signature.signature, QByteArrayView(*record).sliced(10, 64));

    // Copied, because the line is a view into `file`, which ends with this function.
    signature.trustedComment = lines[2].sliced(kTrustedPrefix.size()).toByteArray();
    const auto global = strictBase64(lines[3]);
    // This line holds the bare 64 signature bytes, without tag or key id.
    if (!global || global->size() != static_cast<qsizetype>(signature.globalSignature.size()))
        return fail(QStringLiteral("signature's global signature line is malformed"));
    copyInto(signature.globalSignature, *global);
    return signature;
}

QString minisignKeyIdText(const MinisignKeyId& id) {
    QByteArray bigEndian(reinterpret_cast<const char*>(id.data()), id.size());
    // The id is stored least significant byte first. Bytes 01 02 followed by six zeros reverse to
    // "0000000000000201", printed as "201".
    std::reverse(bigEndian.begin(), bigEndian.end());
    // As minisign prints it: upper-case hex without leading zeros.
    QString text = QString::fromLatin1(bigEndian.toHex().toUpper());
    // The size test leaves one digit, so an id of zeros reads "0" and not an empty text.
    while (text.size() > 1 && text.startsWith(u'0'))
        text.remove(0, 1);
    return text;
}

Result<void> verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                            QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!signature.prehashed)
        return verifyParts(key, signature, bytes, static_cast<unsigned long long>(data.size()));
    if (!sodiumReady())
        return fail(QStringLiteral("signature check unavailable: libsodium did not start"));
    // The hash must be unkeyed and 64 bytes long, since that is what the signer signed; another
    // length gives a different hash altogether.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, static_cast<unsigned long long>(data.size()), nullptr,
                       0);
    return verifyParts(key, signature, hash.data(), hash.size());
}

Result<void> verifyMinisignFile(const MinisignPublicKey& key, const MinisignSignature& signature,
                                const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(path + QStringLiteral(": ") + file.errorString());
    if (!signature.prehashed) {
        const QByteArray data = file.readAll();
        // readAll() returns what it got even when reading broke off, so only error() tells a
        // partial read from a complete one.
        if (file.error() != QFileDevice::NoError)
            return fail(path + QStringLiteral(": ") + file.errorString());
        return verifyMinisign(key, signature, data);
    }

    if (!sodiumReady())
        return fail(QStringLiteral("signature check unavailable: libsodium did not start"));
    // Hashing in pieces gives the same result as the single call in verifyMinisign, provided key
    // and output length match in both.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return fail(path + QStringLiteral(": ") + file.errorString());
        if (read == 0)
            break;
        // Only the bytes just read are hashed, as the last piece is usually shorter: 100,000 bytes
        // come as 65,536 and 34,464.
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                  static_cast<unsigned long long>(read));
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verifyParts(key, signature, hash.data(), hash.size());
}

} // namespace nv::updater
