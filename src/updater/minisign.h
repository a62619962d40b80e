#pragma once

#include <nv/result.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

namespace nv::updater {

using MinisignKeyId = std::array<unsigned char, 8>;

// The public half of a minisign key pair.
struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<unsigned char, 32> key{}; // Ed25519
};

// One parsed .minisig file.
struct MinisignSignature {
    bool prehashed = false; // "ED": what was signed is the BLAKE2b-512 hash of the file, not the file
    MinisignKeyId keyId{};
    std::array<unsigned char, 64> signature{};
    QByteArray trustedComment;                       // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{}; // over signature ‖ trusted comment
};

// The update key setting: base64 of the public key file, an "untrusted comment:" line and the base64
// line of the key record ("Ed", key id, Ed25519 key). Any other input is refused with a reason.
Result<MinisignPublicKey> parseMinisignPublicKey(QByteArrayView setting);

// A release's signature: base64 of the whole .minisig file (four lines). Any other input is refused.
Result<MinisignSignature> parseMinisignSignature(QByteArrayView encoded);

// The key id as minisign prints it: upper-case hex, most significant byte first, no leading zeros.
QString minisignKeyIdText(const MinisignKeyId& id);

// Accepts `data` only when the signature was made by `key` and its trusted comment is intact.
Result<void> verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                            QByteArrayView data);

// The same for a file's contents, read from disk in pieces when the signature is prehashed.
Result<void> verifyMinisignFile(const MinisignPublicKey& key, const MinisignSignature& signature,
                                const QString& path);

} // namespace nv::updater
