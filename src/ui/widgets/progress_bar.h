#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace nv::ui {

// The update progress bar: a 6 px rounded track with a fill of the downloaded share, or, while the
// size is unknown, a 40 % segment that slides across the track endlessly. The colours come from the
// style sheet (qproperty-trackColor, qproperty-fillColor). The slide runs only while the bar is
// visible, so a hidden bar costs nothing.
class ProgressBar final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
public:
    static constexpr int kHeight = 6;
    static constexpr int kSlideMs = 1100;
    static constexpr int kFillMs = 200;

    explicit ProgressBar(QWidget* parent = nullptr);

    // A share in whole percent (0..100), or none for the sliding segment.
    void setPercent(std::optional<int> percent);
    std::optional<int> percent() const { return m_percent; }
    bool sliding() const;

    QColor trackColor() const { return m_track; }
    void setTrackColor(const QColor& color);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& color);

    QSize sizeHint() const override { return {100, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSlide();

    std::optional<int> m_percent;
    double m_shownFraction = 0; // the fill's width, moving towards the percent
    double m_slidePosition = 0; // 0..1 through one pass of the segment
    QColor m_track{0xe2, 0xe8, 0xf0};
    QColor m_fill{0x1a, 0x6b, 0xf5};
    QVariantAnimation* m_slide;
    QVariantAnimation* m_grow;
};

} // namespace nv::ui
