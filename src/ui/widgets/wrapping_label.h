#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

namespace nv::ui {

// A plain-text label that wraps at word boundaries, or anywhere within a word that is wider than the
// label, so no text makes its row wider than the window. With a line limit, the last line ends in "…"
// when more would follow. text() stays the whole text; only what is painted is cut.
class WrappingLabel final : public QLabel {
    Q_OBJECT
public:
    // `maxLines` 0: as many lines as the text takes.
    explicit WrappingLabel(const QString& classes = {}, int maxLines = 0, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines as painted at the label's current width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int textWidth) const;
    int heightFor(int lineCount) const;

    int m_maxLines = 0;
};

// The lines `text` takes at `width` pixels in `font`: breaks at its line breaks, at word boundaries,
// and inside words too wide for a line. At most `maxLines` (0: any); the last one then ends in "…".
QStringList wrapPlainText(const QString& text, const QFont& font, int width, int maxLines);

} // namespace nv::ui
