#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

namespace nv::ui {

// The picture of an order's design, left of its name: a square button about 44 px wide that opens the
// larger view with a click, Enter or Space. Until its picture is ready, and for a design the reader
// could not follow, it shows a neutral placeholder with the format's name; the latter opens nothing
// and takes no focus.
class DesignPictureButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 44;

    explicit DesignPictureButton(QWidget* parent = nullptr);

    // What it stands for: `formatName` ("PES") for the placeholder; `summary` the design's summary
    // line, empty for a design the reader could not follow.
    void setDesign(const QString& fileName, const QString& formatName, const QString& summary);
    // The design's picture, drawn on the card's background; a null image shows the placeholder.
    void setPicture(const QImage& picture);
    bool showsPicture() const { return !m_picture.isNull(); }
    bool opens() const { return !m_summary.isEmpty(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_format;
    QString m_summary;
    QImage m_picture;
};

} // namespace nv::ui
