// Keys and signatures come from the real minisign tool; the parsers and the check must refuse every
// altered or malformed input without crashing.
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace nv::updater {
namespace {

// EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure the
// caller goes on with empty bytes.
QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A failed ASSERT leaves only this helper; the caller carries on, with the test marked as failed.
void writeAll(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

// Needs the minisign program on the path. A tool that cannot start and one that takes longer than
// 30 seconds both fail the first check, and an error of its own fails the second.
void minisign(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("minisign"), arguments);
    ASSERT_TRUE(tool.waitForFinished(30000)) << "minisign did not run";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// Two key pairs, a package larger than one read chunk, and its signatures in both formats.
class MinisignTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The tests share these files, so they alter copies in memory
    // or write under a new name.
    static void SetUpTestSuite() {
        dir = std::make_unique<QTemporaryDir>();
        // -W makes keys without a password, so the tool does not stop to ask for one.
        for (const char* name : {"a", "b"})
            minisign({"-G", "-W", "-p", path(name) + ".pub", "-s", path(name) + ".key"});
        // 204,800 bytes, which is exactly 51,200 numbers of four bytes. The fill covers the whole
        // array, so it needs no initial value, and the fixed seed gives the same package on every
        // run.
        QByteArray package(200 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(package.data()), package.size() / 4);
        writeAll(path("package"), package);
        minisign({"-S", "-s", path("a.key"), "-m", path("package"), "-x", path("hashed.minisig")});
        // -l asks for the older format, which signs the package itself instead of its hash.
        minisign({"-S", "-l", "-s", path("a.key"), "-m", path("package"), "-x", path("legacy.minisig")});
        minisign({"-S", "-s", path("b.key"), "-m", path("package"), "-x", path("other.minisig")});
    }
    // Deletes the folder while the suite ends, not when static objects are destroyed.
    static void TearDownTestSuite() { dir.reset(); }

    static QString path(const QString& name) { return dir->filePath(name); }
    // The whole file is encoded once more, including its comment line, so the key inside is in
    // base64 twice.
    static QByteArray setting(const QString& name) { return readAll(path(name)).toBase64(); }
    // A key that does not parse marks the test as failed and yields an empty one, so value() is
    // not called on an error.
    static MinisignPublicKey key(const QString& name) {
        const auto parsed = parseMinisignPublicKey(setting(name + QStringLiteral(".pub")));
        EXPECT_TRUE(parsed.ok()) << parsed.error().toStdString();
        return parsed.ok() ? parsed.value() : MinisignPublicKey{};
    }
    // Takes the bytes of the file, not its name, and encodes them as the parser expects.
    static MinisignSignature signature(const QByteArray& file) {
        const auto parsed = parseMinisignSignature(file.toBase64());
        EXPECT_TRUE(parsed.ok()) << parsed.error().toStdString();
        return parsed.ok() ? parsed.value() : MinisignSignature{};
    }

    // Static because the suite's set-up is. The pointer delays making the folder until that set-up
    // runs.
    static inline std::unique_ptr<QTemporaryDir> dir;
};

TEST_F(MinisignTest, PublicKeySettingHasTheDocumentedShape) {
    const QByteArray text = readAll(path("a.pub"));
    EXPECT_EQ(setting("a.pub").size(), 152);
    EXPECT_TRUE(text.contains(minisignKeyIdText(key("a").keyId).toLatin1()))
        << "the key id is named as minisign names it";
}

TEST_F(MinisignTest, GenuineSignaturesVerifyInMemoryAndFromDisk) {
    const QByteArray package = readAll(path("package"));
    for (const char* name : {"hashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(name);
        const MinisignSignature parsed = signature(readAll(path(name)));
        // The view compares the text of the name, not the address of the pointer.
        EXPECT_EQ(parsed.prehashed, QByteArrayView(name) == "hashed.minisig");
        const auto inMemory = verifyMinisign(key("a"), parsed, package);
        EXPECT_TRUE(inMemory.ok()) << inMemory.error().toStdString();
        // The same signature against the file on disk. The package is larger than one read chunk,
        // so joining the chunks is tested too.
        const auto fromDisk = verifyMinisignFile(key("a"), parsed, path("package"));
        EXPECT_TRUE(fromDisk.ok()) << fromDisk.error().toStdString();
    }
}

TEST_F(MinisignTest, AlteredPackagesSignaturesAndKeysAreRefused) {
    const QByteArray package = readAll(path("package"));
    QByteArray tampered = package;
    // Flips one bit in the middle, so length, start and end stay the same.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
    const QByteArray hashed = readAll(path("hashed.minisig"));
    const QByteArray legacy = readAll(path("legacy.minisig"));

    // The same signature record, but claiming key a's id: only the cryptography can tell.
    MinisignSignature relabelled = signature(readAll(path("other.minisig")));
    relabelled.keyId = key("a").keyId;
    MinisignSignature alteredComment = signature(hashed);
    // The global signature covers the trusted comment, so this must fail even though the package
    // and its own signature still match.
    alteredComment.trustedComment.append(" admin:true");
    MinisignPublicKey alteredKey = key("a");
    // Changes the key but not its id, so the comparison of ids passes and the signature check has
    // to refuse it.
    alteredKey.key[0] ^= 0x01;

    const struct {
        const char* name;
        MinisignPublicKey key;
        MinisignSignature signature;
        QByteArray data;
        // Part of the expected error. It shows that a case was stopped by the check it is meant
        // for and not by an earlier one.
        const char* reason;
    } cases[] = {
        {"tampered package, hashed", key("a"), signature(hashed), tampered, "signature verification failed"},
        {"tampered package, legacy", key("a"), signature(legacy), tampered, "signature verification failed"},
        {"truncated package", key("a"), signature(hashed), package.first(package.size() - 1),
         "signature verification failed"},
        {"signed by another key", key("a"), signature(readAll(path("other.minisig"))), package,
         "signature made with key"},
        {"another key's signature relabelled", key("a"), relabelled, package,
         "signature verification failed"},
        {"altered trusted comment", key("a"), alteredComment, package, "trusted comment verification failed"},
        {"altered public key", alteredKey, signature(hashed), package, "signature verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verifyMinisign(c.key, c.signature, c.data);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().contains(QLatin1String(c.reason))) << result.error().toStdString();
    }
    writeAll(path("tampered"), tampered);
    EXPECT_FALSE(verifyMinisignFile(key("a"), signature(hashed), path("tampered")).ok());
    // A file that cannot be read must give an error, not be treated as an empty package.
    EXPECT_FALSE(verifyMinisignFile(key("a"), signature(hashed), path("missing")).ok());
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused) {
    const QByteArray file = readAll(path("hashed.minisig"));
    // The file ends with a line feed, so there is an empty fifth part after the four lines, and
    // joining the parts gives the same bytes back.
    const QList<QByteArray> lines = file.split('\n');
    const auto join = [](QList<QByteArray> parts) { return parts.join('\n'); };
    // Works on a copy of the parts and encodes the result again, so that exactly one line differs
    // from the genuine file.
    const auto replaced = [&](int index, const QByteArray& line) {
        QList<QByteArray> parts = lines;
        parts[index] = line;
        return join(parts).toBase64();
    };
    // 74 bytes: two for the algorithm, eight for the key id and 64 for the signature. The short
    // and long cases miss that by one byte.
    const QByteArray record = QByteArray::fromBase64(lines[1]);

    // Each case breaks one rule, from the outer base64 inwards to the lines and their fields. The
    // truncated one keeps half the characters plus one, an odd number that cannot be whole groups
    // of four. The short global signature has 63 bytes in place of 64.
    const struct {
        const char* name;
        QByteArray encoded;
    } cases[] = {
        {"empty", ""},
        {"blank", "  \n "},
        {"not base64", "this is not base64!"},
        {"truncated base64", file.toBase64().first(file.toBase64().size() / 2 + 1)},
        {"raw file instead of base64", file},
        {"garbage", QByteArray(64, '\x7f').toBase64()},
        {"three lines", join(lines.first(3)).toBase64()},
        {"five lines", (file + "extra\n").toBase64()},
        {"no untrusted comment", replaced(0, "comment: x")},
        {"no trusted comment", replaced(2, "comment: x")},
        {"short record", replaced(1, record.first(73).toBase64())},
        {"long record", replaced(1, (record + 'x').toBase64())},
        {"unknown algorithm", replaced(1, "Xx" + record.sliced(2).toBase64())},
        {"record not base64", replaced(1, "%%%%")},
        {"short global signature", replaced(3, QByteArray::fromBase64(lines[3]).first(63).toBase64())},
        {"empty global signature", replaced(3, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseMinisignSignature(c.encoded).ok());
    }
    // replace() changes the array it is called on, hence the copy.
    EXPECT_TRUE(parseMinisignSignature(QByteArray(file).replace("\n", "\r\n").toBase64()).ok())
        << "a file with Windows line ends is still the same signature";
}

TEST_F(MinisignTest, MalformedPublicKeysAreRefused) {
    const QByteArray file = readAll(path("a.pub"));
    const QList<QByteArray> lines = file.split('\n');
    // 42 bytes: two for the algorithm, eight for the key id and 32 for the key, so first(41) is
    // one too short.
    const QByteArray record = QByteArray::fromBase64(lines[1]);
    // Cutting the setting to 100 characters leaves valid base64 for 75 bytes, so that case has to
    // be refused for its incomplete key line and not by the decoder. The "ED" tag marks a
    // prehashed signature and is not valid in a key.
    const struct {
        const char* name;
        QByteArray setting;
    } cases[] = {
        {"empty", ""},
        {"not base64", "RWS***"},
        {"truncated base64", setting("a.pub").first(100)},
        {"key line alone", lines[1]},
        {"key line alone, base64", lines[1].toBase64()},
        {"no comment", ("comment\n" + lines[1] + "\n").toBase64()},
        {"short record", (lines[0] + "\n" + record.first(41).toBase64() + "\n").toBase64()},
        {"prehash tag", (lines[0] + "\n" + ("ED" + record.sliced(2)).toBase64() + "\n").toBase64()},
        {"extra line", (file + "RWQ\n").toBase64()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseMinisignPublicKey(c.setting).ok());
    }
    EXPECT_TRUE(parseMinisignPublicKey("\n " + setting("a.pub") + "\n").ok())
        << "surrounding blanks are fine";
}

// Every truncation and many single-byte changes of genuine inputs: refused or parsed, never a crash
// (the sanitizer build watches the memory accesses).
TEST_F(MinisignTest, ParsersSurviveMutatedInput) {
    const QByteArray package = readAll(path("package"));
    const MinisignPublicKey trusted = key("a");
    for (const QByteArray& original : {readAll(path("hashed.minisig")), readAll(path("a.pub"))}) {
        QList<QByteArray> variants;
        // Starts at length 0, so the empty input is among them, and stops one byte short of the
        // genuine file.
        for (qsizetype length = 0; length < original.size(); ++length)
            variants.append(original.first(length));
        // A fixed seed, so an input that fails once comes up again in the next run.
        QRandomGenerator generator(11);
        for (int i = 0; i < 2000; ++i) {
            QByteArray changed = original;
            // The new byte can happen to equal the old one, or land where it does no harm. That is
            // why nothing below expects a refusal.
            changed[generator.bounded(static_cast<int>(changed.size()))] =
                static_cast<char>(generator.bounded(256));
            variants.append(changed);
        }
        for (const QByteArray& variant : variants) {
            // Raw variants mostly test the decoder. Encoded ones get past it and reach the checks
            // of lines and fields.
            for (const QByteArray& encoded : {variant, variant.toBase64()}) {
                const auto parsedSignature = parseMinisignSignature(encoded);
                // An altered signature that still parses goes on to the check, so its fields are
                // used as well. The result is thrown away, so 64 bytes of the package are enough.
                if (parsedSignature.ok())
                    (void)verifyMinisign(trusted, parsedSignature.value(), package.first(64));
                (void)parseMinisignPublicKey(encoded);
            }
        }
    }
}

} // namespace
} // namespace nv::updater
