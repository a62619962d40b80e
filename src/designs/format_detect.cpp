#include "designs/format_detect.h"

#include <QJsonDocument>

#include <algorithm>
#include <array>

namespace nv::designs {

namespace {

struct Magic {
    QByteArrayView prefix;
    ForeignType type;
};

const std::array<Magic, 7> kForeignMagic{{
    {QByteArrayView("%PDF-"), ForeignType::Pdf},
    {QByteArrayView("PK\x03\x04"), ForeignType::Zip},
    {QByteArrayView("PK\x05\x06"), ForeignType::Zip},
    {QByteArrayView("\x89PNG\r\n\x1a\n"), ForeignType::Png},
    {QByteArrayView("\xff\xd8\xff"), ForeignType::Jpeg},
    {QByteArrayView("GIF87a"), ForeignType::Gif},
    {QByteArrayView("GIF89a"), ForeignType::Gif},
}};

std::uint32_t u32le(QByteArrayView bytes, qsizetype at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

bool isBmp(QByteArrayView bytes) {
    // "BM", the file size, then four reserved bytes that are zero.
    return bytes.size() >= 26 && bytes.startsWith(QByteArrayView("BM")) && u32le(bytes, 6) == 0;
}

// Text as far as the first 512 bytes tell: no control bytes other than white space.
bool looksLikeText(QByteArrayView bytes) {
    const QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 512));
    return std::all_of(head.begin(), head.end(), [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
    });
}

std::optional<ForeignType> textType(QByteArrayView bytes) {
    QByteArrayView text = bytes;
    if (text.startsWith(QByteArrayView("\xef\xbb\xbf")))
        text = text.sliced(3);
    text = text.trimmed();
    if (text.isEmpty() || !looksLikeText(text))
        return std::nullopt;
    if (text.front() == '<') {
        const QByteArray head = text.first(std::min<qsizetype>(text.size(), 1024)).toByteArray().toLower();
        if (head.contains("<!doctype html") || head.contains("<html") || head.contains("<head") ||
            head.contains("<body"))
            return ForeignType::Html;
        return ForeignType::Xml;
    }
    if ((text.front() == '{' || text.front() == '[') && !QJsonDocument::fromJson(text.toByteArray()).isNull())
        return ForeignType::Json;
    return std::nullopt;
}

// JEF has no magic: its stitch offset is where the two colour lists that its header counts end.
bool looksLikeJef(QByteArrayView bytes) {
    if (bytes.size() < 124)
        return false;
    const std::uint32_t colours = u32le(bytes, 24);
    return colours >= 1 && colours <= 0xFFFF && u32le(bytes, 0) == 116 + 8 * colours;
}

// XXX has no magic: 0x17 zero bytes open it and 0x20 sits at 0xF2.
bool looksLikeXxx(QByteArrayView bytes) {
    if (bytes.size() < 0x100)
        return false;
    const QByteArrayView lead = bytes.first(0x17);
    return std::all_of(lead.begin(), lead.end(), [](char c) { return c == 0; }) && bytes[0xF2] == 0x20 &&
           bytes[0xF3] == 0;
}

// EXP has no header: its records are claimed only when all of them are whole, every command is a known
// one, and there is at least one command (a run of plain byte pairs could be anything).
bool looksLikeExp(QByteArrayView bytes) {
    if (bytes.size() < 4 || bytes.size() % 2 != 0)
        return false;
    bool command = false;
    for (qsizetype at = 0; at < bytes.size(); at += 2) {
        if (static_cast<std::uint8_t>(bytes[at]) != 0x80)
            continue;
        const auto code = static_cast<std::uint8_t>(bytes[at + 1]);
        if (at + 4 > bytes.size() || (code != 0x01 && code != 0x02 && code != 0x04 && code != 0x80))
            return false;
        command = true;
        at += 2;
    }
    return command;
}

} // namespace

Detection detectFormat(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {std::nullopt, ForeignType::Empty};
    if (bytes.startsWith(QByteArrayView("#PES")))
        return {Format::Pes, std::nullopt};
    if (bytes.startsWith(QByteArrayView("%vsm%")))
        return {Format::Vp3, std::nullopt};
    if (bytes.startsWith(QByteArrayView("LA:")))
        return {Format::Dst, std::nullopt};
    for (const Magic& magic : kForeignMagic)
        if (bytes.startsWith(magic.prefix))
            return {std::nullopt, magic.type};
    if (isBmp(bytes))
        return {std::nullopt, ForeignType::Bmp};
    if (const auto text = textType(bytes))
        return {std::nullopt, text};
    if (looksLikeJef(bytes))
        return {Format::Jef, std::nullopt};
    if (looksLikeXxx(bytes))
        return {Format::Xxx, std::nullopt};
    if (looksLikeExp(bytes))
        return {Format::Exp, std::nullopt};
    return {};
}

QString foreignTypeText(ForeignType type) {
    switch (type) {
    case ForeignType::Empty:
        return QStringLiteral("empty");
    case ForeignType::Html:
        return QStringLiteral("an HTML page");
    case ForeignType::Xml:
        return QStringLiteral("XML text");
    case ForeignType::Json:
        return QStringLiteral("JSON text");
    case ForeignType::Zip:
        return QStringLiteral("a ZIP archive");
    case ForeignType::Pdf:
        return QStringLiteral("a PDF document");
    case ForeignType::Png:
        return QStringLiteral("a PNG image");
    case ForeignType::Jpeg:
        return QStringLiteral("a JPEG image");
    case ForeignType::Gif:
        return QStringLiteral("a GIF image");
    case ForeignType::Bmp:
        return QStringLiteral("a BMP image");
    }
    return {};
}

} // namespace nv::designs
