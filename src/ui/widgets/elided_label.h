#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

namespace nv::ui {

// A one-line plain-text label that cuts its text with "…" to the width it gets and never makes its
// row wider than the window: it asks for no minimum width, and once capped it takes at most a share
// of its cell's width.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& classes, QWidget* parent = nullptr);

    // Hides QLabel::setText: the whole text is kept, the shown one is cut to fit.
    void setText(const QString& text);
    const QString& fullText() const { return m_full; }

    // Where the text is cut: at its end (the default) or in its middle, which keeps a path's last part.
    void setElideMode(Qt::TextElideMode mode);

    // From now on the label is at most `share` of `cell`'s width.
    void capTo(QWidget* cell, double share);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showCut(int width);

    QString m_full;
    QPointer<QWidget> m_cell;
    double m_share = 1.0;
    Qt::TextElideMode m_mode = Qt::ElideRight;
};

} // namespace nv::ui
