#include "designs/format_detect.h"

#include <algorithm>
#include <array>

namespace nv::designs {

namespace {

std::uint32_t u32le(QByteArrayView bytes, qsizetype at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint32_t u16be(QByteArrayView bytes, qsizetype at) {
    return (std::uint32_t(static_cast<std::uint8_t>(bytes[at])) << 8) |
           static_cast<std::uint8_t>(bytes[at + 1]);
}

std::uint8_t byteAt(QByteArrayView bytes, qsizetype at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

// A signature at the start, and whether the rest of the file bears it out: a whole image, archive or
// document ends as its format says. Four bytes alone can be the first moves of an EXP design.
struct Signature {
    ForeignType type;
    bool (*starts)(QByteArrayView);
    bool (*whole)(QByteArrayView);
};

bool startsPdf(QByteArrayView b) {
    return b.startsWith(QByteArrayView("%PDF-"));
}
bool wholePdf(QByteArrayView b) {
    return b.last(std::min<qsizetype>(b.size(), 1024)).contains(QByteArrayView("%%EOF"));
}
bool startsZip(QByteArrayView b) {
    return b.startsWith(QByteArrayView("PK\x03\x04")) || b.startsWith(QByteArrayView("PK\x05\x06"));
}
// The end of central directory record: 22 bytes and a comment of at most 64 KiB.
bool wholeZip(QByteArrayView b) {
    return b.last(std::min<qsizetype>(b.size(), 22 + 0xFFFF)).contains(QByteArrayView("PK\x05\x06"));
}
bool startsPng(QByteArrayView b) {
    return b.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n"));
}
bool wholePng(QByteArrayView b) {
    return b.size() >= 8 + 25 + 12 && b.sliced(12, 4) == QByteArrayView("IHDR") &&
           b.endsWith(QByteArrayView("IEND\xae\x42\x60\x82"));
}
bool startsJpeg(QByteArrayView b) {
    return b.startsWith(QByteArrayView("\xff\xd8\xff"));
}
// A first segment that fits in the file, and the end-of-image marker last.
bool wholeJpeg(QByteArrayView b) {
    if (b.size() < 8 || !b.endsWith(QByteArrayView("\xff\xd9")))
        return false;
    const std::uint8_t marker = byteAt(b, 3);
    const bool segment = (marker >= 0xC0 && marker <= 0xFE && marker != 0xD8 && marker != 0xD9);
    return segment && u16be(b, 4) >= 2 && 4 + qsizetype(u16be(b, 4)) <= b.size() - 2;
}
bool startsGif(QByteArrayView b) {
    return b.startsWith(QByteArrayView("GIF87a")) || b.startsWith(QByteArrayView("GIF89a"));
}
bool wholeGif(QByteArrayView b) {
    return b.size() >= 14 && b.back() == 0x3B;
}
// "BM", the file size, then four reserved bytes that are zero.
bool startsBmp(QByteArrayView b) {
    return b.size() >= 26 && b.startsWith(QByteArrayView("BM")) && u32le(b, 6) == 0;
}
bool wholeBmp(QByteArrayView b) {
    return u32le(b, 2) == static_cast<std::uint64_t>(b.size());
}

const std::array<Signature, 6> kSignatures{{
    {ForeignType::Pdf, startsPdf, wholePdf},
    {ForeignType::Zip, startsZip, wholeZip},
    {ForeignType::Png, startsPng, wholePng},
    {ForeignType::Jpeg, startsJpeg, wholeJpeg},
    {ForeignType::Gif, startsGif, wholeGif},
    {ForeignType::Bmp, startsBmp, wholeBmp},
}};

std::optional<ForeignType> signatureType(QByteArrayView bytes, bool whole) {
    for (const Signature& signature : kSignatures)
        if (signature.starts(bytes) && (!whole || signature.whole(bytes)))
            return signature.type;
    return std::nullopt;
}

// The length of the UTF-8 sequence that `lead` opens, or 0 for a byte no sequence starts with.
int sequenceLength(std::uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Valid UTF-8 with no control bytes but tab, CR and LF. `cut`: the bytes go on past `text`, so a
// sequence that the cut splits is no fault.
bool isPlainText(QByteArrayView text, bool cut) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size;) {
        const std::uint8_t lead = data[at];
        if (lead < 0x20 && lead != '\t' && lead != '\r' && lead != '\n')
            return false;
        if (lead == 0x7F)
            return false;
        const int length = sequenceLength(lead);
        if (length == 0)
            return false;
        if (at + length > size)
            return cut;
        for (int i = 1; i < length; ++i)
            if ((data[at + i] & 0xC0) != 0x80)
                return false;
        at += length;
    }
    return true;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Text of some kind, judged from the first kTextPrefix bytes only.
std::optional<ForeignType> textType(QByteArrayView bytes) {
    QByteArrayView text = bytes.first(std::min(bytes.size(), kTextPrefix));
    if (!isPlainText(text, text.size() < bytes.size()))
        return std::nullopt;
    if (text.startsWith(QByteArrayView("\xef\xbb\xbf")))
        text = text.sliced(3);
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    if (text.isEmpty())
        return ForeignType::Text;
    if (text.front() == '<') {
        const QByteArray head = text.first(std::min<qsizetype>(text.size(), 1024)).toByteArray().toLower();
        if (head.contains("<!doctype html") || head.contains("<html") || head.contains("<head") ||
            head.contains("<body"))
            return ForeignType::Html;
        return ForeignType::Xml;
    }
    if (text.front() == '{' || text.front() == '[') {
        // What may follow an opening bracket in JSON.
        QByteArrayView rest = text.sliced(1);
        while (!rest.isEmpty() && isSpace(rest.front()))
            rest = rest.sliced(1);
        if (rest.isEmpty() || QByteArrayView("\"{[]}-0123456789tfn").contains(rest.front()))
            return ForeignType::Json;
    }
    return ForeignType::Text;
}

// JEF has no magic: its stitch offset is where the two colour lists that its header counts end.
bool looksLikeJef(QByteArrayView bytes) {
    if (bytes.size() < 124)
        return false;
    const std::uint32_t colours = u32le(bytes, 24);
    return colours >= 1 && colours <= 0xFFFF && u32le(bytes, 0) == 116 + 8 * colours;
}

// XXX has no magic. Our writer opens it with 0x17 zero bytes and puts 0x20 at 0xF2; other programs
// fill those in, so their files are known by their stitches instead: known commands only, up to the
// end record, as many records as the header's count.
bool looksLikeXxx(QByteArrayView bytes) {
    constexpr qsizetype kHeader = 0x100;
    if (bytes.size() < kHeader + 4)
        return false;
    const QByteArrayView lead = bytes.first(0x17);
    if (std::all_of(lead.begin(), lead.end(), [](char c) { return c == 0; }) && bytes[0xF2] == 0x20 &&
        bytes[0xF3] == 0)
        return true;
    const std::uint32_t claimed = u32le(bytes, 0x17);
    std::uint32_t records = 0;
    for (qsizetype at = kHeader; at + 2 <= bytes.size() && records <= claimed;) {
        const std::uint8_t first = byteAt(bytes, at);
        if (first == 0x7D) {
            at += 5;
        } else if (first == 0x7F) {
            if (at + 4 > bytes.size())
                return false;
            const std::uint8_t code = byteAt(bytes, at + 1);
            if (code == 0x7F)
                return records == claimed;
            if (code != 0x01 && code != 0x03 && code != 0x08)
                return false;
            at += 4;
        } else {
            at += 2;
        }
        ++records;
    }
    return false;
}

// EXP has no header: its records are claimed only on positive structure. All of them whole, every
// command a known one, and at least two commands: one known command turns up by chance in a few
// hundred bytes of anything, though hardly in 8 KiB, where 16 command bytes are to be expected.
bool looksLikeExp(QByteArrayView bytes) {
    constexpr qsizetype kOneCommandSize = 8 * 1024;
    if (bytes.size() < 4 || bytes.size() % 2 != 0)
        return false;
    int commands = 0;
    for (qsizetype at = 0; at < bytes.size(); at += 2) {
        if (byteAt(bytes, at) != 0x80)
            continue;
        const std::uint8_t code = byteAt(bytes, at + 1);
        if (at + 4 > bytes.size() || (code != 0x01 && code != 0x02 && code != 0x04 && code != 0x80))
            return false;
        ++commands;
        at += 2;
    }
    return commands >= 2 || (commands == 1 && bytes.size() >= kOneCommandSize);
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
    if (const auto whole = signatureType(bytes, true))
        return {std::nullopt, whole};
    // A PDF opens with a line of text.
    if (startsPdf(bytes))
        return {std::nullopt, ForeignType::Pdf};
    if (const auto text = textType(bytes))
        return {std::nullopt, text};
    if (looksLikeJef(bytes))
        return {Format::Jef, std::nullopt};
    if (looksLikeXxx(bytes))
        return {Format::Xxx, std::nullopt};
    if (looksLikeExp(bytes))
        return {Format::Exp, std::nullopt};
    // A signature the rest of the file does not bear out is still better evidence than none.
    if (const auto started = signatureType(bytes, false))
        return {std::nullopt, started};
    return {};
}

QString foreignTypeText(ForeignType type) {
    switch (type) {
    case ForeignType::Empty:
        return QStringLiteral("empty");
    case ForeignType::Text:
        return QStringLiteral("text");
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
