/*
 * Decides whether a file may be written to a machine and condenses a readable design into the
 * summary that is kept and shown. checkDesign works from the strongest evidence to the weakest:
 * what the bytes are, what the file name claims, then what the reader makes of them. Clear
 * contradictions are refused, while mere doubt lets the file through with a reason to log. A full
 * read goes through summarize, whose result summaryLine words for people and summaryToJson and
 * summaryFromJson carry to and from JSON.
 */
#include "designs/design_check.h"

#include "designs/design_reader.h"
#include "designs/format_detect.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <cmath>

namespace nv::designs {

namespace {

// "an EXP design", "a PES design": format names are spoken letter by letter, so the article follows
// the sound of the first letter's name.
QString withArticle(const QString& formatText) {
    // The letters are capitals, so the format has to arrive in upper case. "EXP" gives "an EXP",
    // "PES" gives "a PES".
    const bool vowelSound =
        !formatText.isEmpty() && QStringLiteral("AEFHILMNORSX").contains(formatText.front());
    return (vowelSound ? QStringLiteral("an ") : QStringLiteral("a ")) + formatText;
}

QString notMachineFormat(const QString& machine, const QString& reason) {
    return QStringLiteral("not %1 design: %2").arg(withArticle(machine), reason);
}

DesignVerdict refused(QString text) {
    return {DesignVerdict::Kind::Refused, std::nullopt, std::move(text)};
}

DesignVerdict writtenUnread(QString reason) {
    return {DesignVerdict::Kind::WrittenUnread, std::nullopt, std::move(reason)};
}

// Inserts commas from the right, so the positions still to come do not shift: 1234567 becomes
// "1234,567" and then "1,234,567".
QString grouped(qsizetype number) {
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString counted(qsizetype number, const char* singular, const char* plural) {
    return grouped(number) + QLatin1Char(' ') + QLatin1String(number == 1 ? singular : plural);
}

// Rounds to the nearest millimetre, halves away from zero: 84.5 gives "85".
QString wholeMm(double mm) {
    return QString::number(std::llround(mm));
}

} // namespace

// The values are listed in the order of DesignSummary's fields, so a field added or moved there
// must be matched here. `bytes` must be the file the design was read from, since the hash is taken
// over them and not over the design.
DesignSummary summarize(const Design& design, QByteArrayView bytes) {
    return {design.format,
            design.extents.widthMm,
            design.extents.heightMm,
            design.stitchCount,
            design.colourCount(),
            design.threads,
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
}

QString summaryLine(const DesignSummary& summary) {
    return QStringLiteral("%1 \u00d7 %2 mm \u00b7 %3 \u00b7 %4")
        .arg(wholeMm(summary.widthMm), wholeMm(summary.heightMm),
             counted(summary.stitches, "stitch", "stitches"), counted(summary.colours, "colour", "colours"));
}

QJsonObject summaryToJson(const DesignSummary& summary) {
    QJsonArray threads;
    for (const Rgb& thread : summary.threads)
        threads.append(rgbText(thread));
    // The stitch count is stored as a double, which holds any count up to kMaxRecords exactly.
    return {{"format", formatName(summary.format)},
            {"widthMm", summary.widthMm},
            {"heightMm", summary.heightMm},
            {"stitches", static_cast<double>(summary.stitches)},
            {"colours", summary.colours},
            {"threads", threads},
            {"sha256", summary.sha256}};
}

// All or nothing: a missing key reads as undefined, fails its type test and yields no summary,
// just as a wrong type or an unknown format does.
std::optional<DesignSummary> summaryFromJson(const QJsonObject& json) {
    const auto format = formatFromName(json.value("format").toString());
    const QJsonValue width = json.value("widthMm"), height = json.value("heightMm");
    const QJsonValue stitches = json.value("stitches"), colours = json.value("colours");
    if (!format || !width.isDouble() || !height.isDouble() || !stitches.isDouble() || !colours.isDouble() ||
        !json.value("threads").isArray() || !json.value("sha256").isString())
        return std::nullopt;
    DesignSummary summary{*format,
                          width.toDouble(),
                          height.toDouble(),
                          static_cast<qsizetype>(stitches.toDouble()),
                          colours.toInt(),
                          {},
                          json.value("sha256").toString()};
    for (const QJsonValue& thread : json.value("threads").toArray()) {
        // One unreadable colour discards the whole summary, so `threads` never comes back with
        // gaps.
        const auto rgb = rgbFromText(thread.toString());
        if (!rgb)
            return std::nullopt;
        summary.threads.push_back(*rgb);
    }
    return summary;
}

DesignVerdict checkDesign(QByteArrayView bytes, QStringView machineFormat, QStringView fileName) {
    // Upper case for the messages only; the lookup below uses the name as it was given.
    const QString machineText = machineFormat.toString().toUpper();
    // The content is judged before the name, so a web page saved as "rose.pes" is refused for what
    // it is.
    const Detection detection = detectFormat(bytes);
    if (detection.foreign)
        return refused(
            QStringLiteral("not a design file: the file is %1").arg(foreignTypeText(*detection.foreign)));
    const auto machine = formatFromName(machineFormat);
    // `machine` is empty for a format the program does not know, and an empty value equals no
    // format. A recognised design is therefore refused for such a machine too.
    if (detection.design && detection.design != machine)
        return refused(notMachineFormat(
            machineText,
            QStringLiteral("the file is %1 design").arg(withArticle(formatName(*detection.design)))));
    // Only the part after the last dot counts: "rose.v2.dst" is judged by "dst". A name without a
    // dot, or with an ending that is no known format, is no evidence and passes.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (const auto named = dot >= 0 ? formatFromName(fileName.sliced(dot + 1)) : std::nullopt;
        named && named != machine)
        return refused(notMachineFormat(
            machineText, QStringLiteral("the file name ends in %1").arg(fileName.sliced(dot))));
    // Has to come before the read, which needs a known format.
    if (!machine)
        return writtenUnread(QStringLiteral("the reader does not know the %1 format").arg(machineText));

    // Asks for the summary only, which leaves the records empty; summarize relies on the stitch
    // count and extents the reader fills in.
    ReadResult read = readDesign(bytes, *machine, Detail::Summary);
    if (read)
        return {DesignVerdict::Kind::Ok, summarize(read.design(), bytes), {}};
    const ReadError& error = read.error();
    // A design the reader merely cannot follow to its end may well sew, so it goes to the machine; one
    // cut short, or damaged as far as its header shows, cannot.
    if (error.kind == ReadErrorKind::Unsupported)
        return writtenUnread(error.text);
    // A detected design equals the machine's format by now, so the bytes are known to be of that
    // format and the read error means real damage. Without a detection the error may only mean
    // that the format was not recognised, so the file is written and the reason kept.
    if (detection.design)
        return refused(notMachineFormat(machineText, error.text));
    return writtenUnread(QStringLiteral("the file is not recognisable as %1 design (%2)")
                             .arg(withArticle(machineText), error.text));
}

} // namespace nv::designs
