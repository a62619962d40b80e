/*
 * Draws a progress bar driven by two animations, one that grows the fill and one that slides a
 * segment. Each animation only stores its current value and asks for a repaint; paintEvent() then
 * picks the value to use by whether m_percent is set. updateSlide() is the one place that starts
 * or stops the slide, so it has to run after a change to the percent or to the visibility.
 */
#include "progress_bar.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace nv::ui {

namespace {
constexpr double kSegment = 0.4; // of the track's width
} // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent)
    , m_slide(new QVariantAnimation(this))
    , m_grow(new QVariantAnimation(this)) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    // A loop count of -1 repeats until stop() is called.
    m_slide->setLoopCount(-1);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_slidePosition = value.toDouble();
        update();
    });
    m_grow->setDuration(kFillMs);
    connect(m_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownFraction = value.toDouble();
        update();
    });
}

void ProgressBar::setPercent(std::optional<int> percent) {
    // Values out of range are clamped, so 130 is stored and reported as 100.
    if (percent)
        percent = std::clamp(*percent, 0, 100);
    m_percent = percent;
    if (m_percent) {
        const double target = *m_percent / 100.0;
        m_grow->stop();
        // The fill grows from what is on screen now, even in the middle of an earlier growth:
        // shown at 0.30 and set to 50, it moves from 0.30 to 0.50. A hidden bar takes the new
        // value at once.
        if (isVisible()) {
            m_grow->setStartValue(m_shownFraction);
            m_grow->setEndValue(target);
            m_grow->start();
        } else {
            m_shownFraction = target;
        }
    }
    updateSlide();
    update();
}

bool ProgressBar::sliding() const {
    return m_slide->state() == QAbstractAnimation::Running;
}

void ProgressBar::setTrackColor(const QColor& color) {
    m_track = color;
    update();
}

void ProgressBar::setFillColor(const QColor& color) {
    m_fill = color;
    update();
}

void ProgressBar::updateSlide() {
    // isVisible() is also false when a parent is hidden, so the slide rests then too. A slide that
    // is already running is left alone, as a restart would make the segment jump.
    const bool wanted = !m_percent && isVisible();
    if (wanted && !sliding())
        m_slide->start();
    else if (!wanted)
        m_slide->stop();
}

void ProgressBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSlide();
}

void ProgressBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateSlide();
    if (m_percent) { // no half-grown fill when it comes back
        m_grow->stop();
        m_shownFraction = *m_percent / 100.0;
    }
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    // The clip keeps the fill inside the rounded ends, also while the segment is partly off the
    // track.
    p.setClipPath(clip);
    p.fillRect(track, m_track);
    QRectF fill = track;
    if (m_percent) {
        fill.setWidth(track.width() * m_shownFraction);
    } else {
        fill.setWidth(track.width() * kSegment);
        // The left edge runs from -0.4 to 1.0 of the track's width, so the segment enters and
        // leaves fully out of sight. On a 200 px track it is 80 px wide and starts at -80, stands
        // at 60 halfway and ends at 200.
        fill.moveLeft(track.width() * (-kSegment + (1 + kSegment) * m_slidePosition));
    }
    p.setBrush(m_fill);
    p.drawRoundedRect(fill, radius, radius);
}

} // namespace nv::ui
