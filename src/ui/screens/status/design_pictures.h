#pragma once

#include "async/task_scope.h"
#include "designs/design_painter.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QThreadPool;

namespace nv::engine {
class NativeCommandClient;
}
namespace nv::platform {
class PictureCache;
}

namespace nv::ui {

// Where a design's picture comes from: the hash of the file's content, which keys the picture, and the
// file in the machine's folder.
struct DesignSource {
    QString sha256;
    QString folder;
    QString fileName;
};

// The pictures of the designs on screen. Each is drawn once per design content, on a worker thread,
// and kept as PNG in the picture cache (by the content's hash, so a sync or a restart draws nothing
// again); the ones asked for lately are also kept in memory. A design not drawn before is read from
// the machine's folder through the file thread, and only while the folder is reachable. A drawing
// still under way when this object goes is abandoned, so quitting never waits for one to finish.
class DesignPictures final : public QObject {
    Q_OBJECT
public:
    // An order row's picture, and the larger view's, in logical pixels.
    static constexpr int kRowSide = 36;
    static constexpr int kViewSide = 480;

    // `cacheFolder` holds the PNG files (the data folder's "pictures").
    DesignPictures(engine::NativeCommandClient& native, const QString& cacheFolder,
                   QObject* parent = nullptr);
    ~DesignPictures() override;

    // The picture of `side` logical pixels for a screen of `ratio` (1, or 2 for high-DPI screens) when
    // it is at hand. Otherwise none, and it is made: from the cache, or else read from the folder (when
    // `folderReachable`) and drawn; `ready` tells when. A row's picture is made in both ratios at once.
    // With `hoop`, the hoop's outline is drawn around the design.
    std::optional<QImage> picture(const DesignSource& source, int side, qreal ratio, bool folderReachable,
                                  std::optional<designs::HoopOutline> hoop = std::nullopt);
    // Designs that could not be read are tried again at their next request (after a new sync).
    void retryFailed();
    // Pictures drawn since this object was made; one taken from the cache is not drawn.
    int drawings() const { return m_drawings; }
    // Whether a design is being drawn on the worker now.
    bool drawing() const { return m_drawingNow > 0; }

    // One image of a picture: its size and the name it is kept under.
    struct Variant {
        int side = 0;  // logical pixels
        int ratio = 1; // device pixels per logical pixel
        QString name;  // in the cache and in memory
        std::optional<designs::HoopOutline> hoop;
    };

signals:
    void ready(const QString& sha256);

private:
    std::vector<Variant> variantsFor(const QString& sha256, int side,
                                     const std::optional<designs::HoopOutline>& hoop) const;
    [[nodiscard]] QCoro::Task<void> make(DesignSource source, std::vector<Variant> variants);
    void keep(const QString& name, const QImage& image);

    engine::NativeCommandClient& m_native;
    std::shared_ptr<platform::PictureCache> m_cache; // shared with the worker still drawing
    QHash<QString, QImage> m_images;                 // by name, the ones used lately
    std::list<QString> m_recent;                     // names, the most recently kept last
    QSet<QString> m_making;                          // names of the pictures under way
    QSet<QString> m_waitingForFolder;                // designs to read once the folder is back
    QSet<QString> m_failed;                          // designs that could not be read or drawn
    int m_drawings = 0;
    int m_drawingNow = 0;
    // One picture at a time, on a worker of its own, so drawing never holds the other background work.
    // It goes after the tasks, waiting only for a drawing to see `m_stop` and give up.
    std::unique_ptr<QThreadPool> m_pool;
    std::stop_source m_stop; // asked when this object goes: the drawing under way is abandoned
    async::TaskScope m_tasks{QStringLiteral("DesignPictures")}; // last: ends first
};

} // namespace nv::ui
