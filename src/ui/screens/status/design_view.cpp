/*
 * Builds the dialog with the larger picture of a design and the facts about it. The constructor
 * first settles the picture's side from the screen, because the image label and the swatch grid
 * are sized by it, then lays out the parts from the summary. showPicture asks DesignPictures for
 * the image and falls back to a placeholder of the same size. It runs once at the end of
 * construction and again when `ready` names this design's hash. What is needed after construction
 * is copied into members, so the caller's summary need not outlive the call.
 */
#include "design_view.h"

#include "ui/widgets/markup.h"
#include "ui/widgets/wrapping_label.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace nv::ui {

namespace {

constexpr int kSwatchSide = 18;
// Room the rest of the view takes beside and below the picture on a small screen.
constexpr int kChromeWidth = 80;
constexpr int kChromeHeight = 300;
const QColor kPlaceholder(0xf1, 0xf5, 0xf9);
const QColor kMuted(0x94, 0xa3, 0xb8);
const QColor kBorder(0xe2, 0xe8, 0xf0);

// The placeholder while the picture is being made: the order separators' grey with the format's name.
QPixmap placeholder(int side, qreal ratio, const QString& format, const QFont& base) {
    // The pixmap is sized in device pixels but painted in logical ones: side 480 at ratio 2 makes
    // 960 x 960 pixels, addressed as 0 to 480.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPlaceholder);
    painter.drawRoundedRect(QRectF(0, 0, side, side), 12, 12);
    QFont font = base;
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(kMuted);
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, format);
    return pixmap;
}

// A thread's colour as a small rounded square, named by its colour for a screen reader.
QLabel* swatch(const designs::Rgb& colour, int number) {
    // Drawn at double size whatever the screen: 36 device pixels shown as 18 logical ones stay
    // sharp on a high-DPI screen.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(kSwatchSide, kSwatchSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(kBorder);
    painter.setBrush(QColor(colour.r, colour.g, colour.b));
    painter.drawRoundedRect(QRectF(0.5, 0.5, kSwatchSide - 1, kSwatchSide - 1), 4, 4);
    // Painting is finished before the label takes its copy of the pixmap.
    painter.end();
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("swatch"));
    label->setPixmap(pixmap);
    label->setFixedSize(kSwatchSide, kSwatchSide);
    const QString text = designs::rgbText(colour);
    label->setToolTip(text);
    label->setAccessibleName(QStringLiteral("Thread %1: %2").arg(number).arg(text));
    return label;
}

QWidget* infoRow(const QString& name, QLabel* value) {
    auto* row = new QWidget;
    setClasses(row, QStringLiteral("row"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 6, 0, 6);
    box->setSpacing(12);
    box->addWidget(label(name));
    box->addStretch(1);
    box->addWidget(value);
    return row;
}

} // namespace

DesignView::DesignView(const QString& fileName, const designs::DesignSummary& summary, DesignSource source,
                       bool folderReachable, DesignPictures* pictures,
                       std::optional<designs::HoopOutline> hoop, QWidget* parent)
    : QDialog(parent)
    , m_source(std::move(source))
    , m_folderReachable(folderReachable)
    , m_pictures(pictures)
    , m_hoop(hoop)
    , m_format(designs::formatName(summary.format)) {
    setObjectName(QStringLiteral("design-view"));
    setWindowTitle(fileName);
    setAttribute(Qt::WA_StyledBackground);
    // The parent's screen comes first, since the dialog itself has not been placed yet. With no
    // screen at all, m_side keeps its default of 480.
    if (const QScreen* screen = parent ? parent->screen() : this->screen()) {
        const QRect room = screen->availableGeometry();
        // With 1366 x 728 available, the smaller of 1286 and 428 gives a side of 428. A large
        // screen stops at 480, a tiny one at 120.
        m_side = std::clamp(std::min(room.width() - kChromeWidth, room.height() - kChromeHeight), 120,
                            DesignPictures::kViewSide);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    QBoxLayout* box = nullptr;
    QFrame* body = card(&box, QStringLiteral("design-card"));
    box->setSpacing(0);
    auto* name = new WrappingLabel(QStringLiteral("mono"), 3);
    name->setObjectName(QStringLiteral("design-name"));
    name->setText(fileName);
    name->setToolTip(plainToolTip(fileName));
    name->setAccessibleName(fileName);
    box->addWidget(name);
    box->addSpacing(12);

    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("design-image"));
    m_picture->setFixedSize(m_side, m_side);
    m_picture->setAccessibleName(
        QStringLiteral("Design of %1: %2").arg(fileName, designs::summaryLine(summary)));
    box->addWidget(m_picture, 0, Qt::AlignHCenter);
    box->addSpacing(8);

    auto* line = label(designs::summaryLine(summary), QStringLiteral("muted"));
    line->setObjectName(QStringLiteral("design-summary"));
    line->setWordWrap(true);
    box->addWidget(line);
    auto* format = label(m_format, QStringLiteral("bold"));
    format->setObjectName(QStringLiteral("design-format"));
    box->addWidget(infoRow(QStringLiteral("Format"), format));

    if (!summary.threads.empty()) {
        auto* caption = label(QStringLiteral("Threads"), QStringLiteral("section"));
        QFont font = caption->font();
        font.setCapitalization(QFont::AllUppercase);
        font.setLetterSpacing(QFont::PercentageSpacing, 104);
        caption->setFont(font);
        caption->setContentsMargins(0, 8, 0, 8);
        box->addWidget(caption);
        auto* swatches = new QWidget;
        swatches->setObjectName(QStringLiteral("swatches"));
        auto* flow = new QGridLayout(swatches);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setSpacing(6);
        // A line of n swatches with gaps of 6 takes n * 24 - 6 pixels, hence the added 6: a side
        // of 480 gives 486 / 24 = 20 per line. At least one column is kept, as the value is
        // divided by below.
        const int perLine = std::max(1, (m_side + 6) / (kSwatchSide + 6));
        for (std::size_t i = 0; i < summary.threads.size(); ++i) {
            const int at = static_cast<int>(i);
            flow->addWidget(swatch(summary.threads[i], at + 1), at / perLine, at % perLine);
        }
        // The empty column after the last swatch takes the spare width, so the swatches stay
        // together on the left.
        flow->setColumnStretch(perLine, 1);
        box->addWidget(swatches);
    }

    box->addSpacing(12);
    auto* close = button(QStringLiteral("close"), QStringLiteral("Close"), QStringLiteral("secondary"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    box->addWidget(close);
    outer->addWidget(body);

    // Asked before the signal is connected. No answer is lost by that, because DesignPictures
    // emits `ready` from the event loop and not during this call.
    showPicture();
    if (m_pictures)
        connect(m_pictures, &DesignPictures::ready, this, [this](const QString& sha256) {
            // The hash names the design and not the size, so a row's small picture also leads
            // here. Asking again then is harmless: while the large one is still being made, the
            // placeholder is simply set once more.
            if (sha256 == m_source.sha256)
                showPicture();
        });
}

bool DesignView::showsPicture() const {
    // The placeholder is a pixmap too, so the label's pixmap cannot tell the two apart;
    // showPicture records the difference in this property.
    return m_picture->property("drawn").toBool();
}

void DesignView::showPicture() {
    // The same rounding as in DesignPictures::picture, so placeholder and picture have the same
    // resolution.
    const qreal ratio = devicePixelRatioF() > 1 ? 2 : 1;
    std::optional<QImage> image;
    // The pointer turns null when the maker is destroyed, and the view then shows its placeholder.
    if (m_pictures)
        image = m_pictures->picture(m_source, m_side, ratio, m_folderReachable, m_hoop);
    m_picture->setProperty("drawn", image.has_value());
    m_picture->setPixmap(image ? QPixmap::fromImage(*image) : placeholder(m_side, ratio, m_format, font()));
}

} // namespace nv::ui
