#pragma once

#include "design_pictures.h"

#include "designs/design_check.h"

#include <QDialog>
#include <QPointer>

class QLabel;

namespace nv::ui {

// The larger view of an order's design: its picture at up to 480 px (inside the hoop's outline when the
// machine has a hoop), its file name, summary and format, and its thread colours as swatches in the
// order they are sewn. Closes with Esc and with its
// close button. The picture is made like a row's (DesignPictures); a placeholder stands until then.
class DesignView final : public QDialog {
    Q_OBJECT
public:
    // `pictures` may be null: the view then keeps its placeholder.
    DesignView(const QString& fileName, const designs::DesignSummary& summary, DesignSource source,
               bool folderReachable, DesignPictures* pictures,
               std::optional<designs::HoopOutline> hoop = std::nullopt, QWidget* parent = nullptr);

    // The side of the picture, in logical pixels: 480, less where the screen is smaller.
    int pictureSide() const { return m_side; }
    bool showsPicture() const;

private:
    void showPicture();

    DesignSource m_source;
    bool m_folderReachable = false;
    QPointer<DesignPictures> m_pictures;
    std::optional<designs::HoopOutline> m_hoop;
    QString m_format;
    int m_side = DesignPictures::kViewSide;
    QLabel* m_picture = nullptr;
};

} // namespace nv::ui
