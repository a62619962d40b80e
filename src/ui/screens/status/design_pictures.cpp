/*
 * Supplies design pictures by name, from memory, from the PNG cache or by drawing the file.
 * `picture` answers at once with what memory holds and otherwise starts the coroutine `make`,
 * which tries the cache on the worker, then reads the file through the native client and draws it
 * on the same worker. The sets of names and hashes keep a repeated request from starting the same
 * work twice. The bookkeeping stays outside the worker functions, which get copies of what they
 * need. When the images are kept, `ready` is emitted with the design's hash and the caller asks
 * again.
 */
#include "design_pictures.h"

#include "designs/design_painter.h"
#include "designs/design_reader.h"
#include "engine/make_mirror_deps.h"
#include "engine/native_command_client.h"
#include "platform/picture_cache.h"

#include <QBuffer>
#include <qcoro/qcorofuture.h>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

#include <algorithm>

namespace nv::ui {

namespace {

using Variant = DesignPictures::Variant;

// Pictures in memory beyond the ones of the screen: a few, for orders that come back.
constexpr int kKeptInMemory = 32;

// On the worker: every variant from the cache, or none when one of them is missing.
std::vector<QImage> loadCached(const std::shared_ptr<platform::PictureCache>& cache,
                               const std::vector<Variant>& variants) {
    std::vector<QImage> images;
    for (const Variant& variant : variants) {
        const std::optional<QByteArray> bytes = cache->load(variant.name);
        QImage image;
        // One absent or undecodable entry voids the whole set, so callers get either an image for
        // each variant or an empty list.
        if (!bytes || !image.loadFromData(*bytes, "PNG"))
            return {};
        image.setDevicePixelRatio(variant.ratio);
        images.push_back(std::move(image));
    }
    return images;
}

struct Drawn {
    std::vector<QImage> images; // empty when the design could not be drawn
    QString failure;
};

// On the worker: draws the design in `bytes` in every variant, then keeps each in the cache. Ends early,
// with nothing, once `stop` is asked.
Drawn drawDesign(const std::shared_ptr<platform::PictureCache>& cache, const QByteArray& bytes,
                 const QString& sha256, const std::vector<Variant>& variants, std::stop_token stop) {
    const Drawn abandoned{{}, QStringLiteral("no longer wanted")};
    if (stop.stop_requested())
        return abandoned;
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Pictures are stored under the hash of the content. Drawing a file that has changed since
    // would leave the wrong picture under the old hash, in the cache as well as in memory.
    if (hash != sha256)
        return {{}, QStringLiteral("the file is no longer the design that went to the machine")};
    const designs::ReadResult read = designs::readDesign(bytes);
    if (!read)
        return {{}, read.error().text};
    if (stop.stop_requested())
        return abandoned;
    const designs::DesignPainter painter(read.design());
    Drawn drawn;
    for (const Variant& variant : variants) {
        // The painter takes the side in device pixels: 36 logical pixels at ratio 2 are drawn 72
        // wide.
        QImage image = painter.paint(variant.side * variant.ratio, variant.ratio, variant.hoop, stop);
        if (image.isNull())
            return abandoned;
        drawn.images.push_back(std::move(image));
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (stop.stop_requested())
            return abandoned;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        drawn.images[i].save(&buffer, "PNG");
        // A failed store is logged and nothing more: the drawn image is still returned and shown,
        // and only the saving of a later redraw is lost.
        if (const QString why = cache->store(variants[i].name, png); !why.isEmpty())
            qCWarning(lcPictures).noquote() << why;
        drawn.images[i].setDevicePixelRatio(variants[i].ratio);
    }
    return drawn;
}

QJsonObject pathArgs(const QString& path) {
    return QJsonObject{{QStringLiteral("path"), path}};
}

// Accepts lower case only, the form toHex() gives and drawDesign compares with. The hash becomes
// part of a file name, so an empty text or one with other characters gets no picture.
bool isHex(const QString& text) {
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

} // namespace

DesignPictures::DesignPictures(engine::NativeCommandClient& native, const QString& cacheFolder,
                               QObject* parent)
    : QObject(parent)
    , m_native(native)
    , m_cache(std::make_shared<platform::PictureCache>(cacheFolder))
    , m_pool(std::make_unique<QThreadPool>()) {
    // Cache loads run on this thread too, so a load queued behind a drawing waits until that
    // drawing ends.
    m_pool->setMaxThreadCount(1);
}

DesignPictures::~DesignPictures() {
    // Asked before the members go: m_tasks ends first, and the pool's destructor then waits for a
    // running job, which gives up at its next look at the token.
    m_stop.request_stop();
}

std::vector<Variant> DesignPictures::variantsFor(const QString& sha256, int side,
                                                 const std::optional<designs::HoopOutline>& hoop) const {
    // A picture with the hoop's outline is another picture: its name carries the hoop.
    const QString outline =
        hoop ? QStringLiteral("-hoop%1x%2").arg(qRound(hoop->widthMm * 10)).arg(qRound(hoop->heightMm * 10))
             : QString();
    const auto variant = [&](int ratio) {
        // The name carries device pixels and the hoop in tenths of a millimetre: side 480 at ratio
        // 2 in a hoop of 100 x 180 mm gives "<hash>-960-hoop1000x1800.png".
        return Variant{side, ratio, QStringLiteral("%1-%2%3.png").arg(sha256).arg(side * ratio).arg(outline),
                       hoop};
    };
    // Both ratios at once: a window may move to a screen of the other kind.
    std::vector<Variant> variants;
    variants.push_back(variant(1));
    variants.push_back(variant(2));
    return variants;
}

std::optional<QImage> DesignPictures::picture(const DesignSource& source, int side, qreal ratio,
                                              bool folderReachable,
                                              std::optional<designs::HoopOutline> hoop) {
    if (!isHex(source.sha256))
        return std::nullopt;
    // A fractional ratio such as 1.25 takes the double-size image. The variants stand in the order
    // 1, 2, so the wanted one is at index `wanted - 1`.
    const int wanted = ratio > 1 ? 2 : 1;
    std::vector<Variant> variants = variantsFor(source.sha256, side, hoop);
    const QString name = variants[static_cast<std::size_t>(wanted - 1)].name;
    if (const auto it = m_images.constFind(name); it != m_images.constEnd()) {
        // Moving the name to the back marks it as just used, so `keep` drops others before it.
        m_recent.remove(name);
        m_recent.push_back(name);
        return *it;
    }
    // Work under way is known by the picture's name, a failure by the design's hash: one failure
    // therefore holds back the design's other sizes until retryFailed.
    if (m_making.contains(name) || m_failed.contains(source.sha256))
        return std::nullopt;
    if (m_waitingForFolder.contains(source.sha256) && !folderReachable)
        return std::nullopt;
    // Either the folder is reachable again or this design was not waiting. The names are marked
    // before the job starts, since it may finish inside start() and must find them there to
    // remove.
    m_waitingForFolder.remove(source.sha256);
    for (const Variant& variant : variants)
        m_making.insert(variant.name);
    DesignSource from = source;
    if (!folderReachable)
        from.folder.clear(); // the cache only
    m_tasks.start(make(std::move(from), std::move(variants)));
    // The cache may have answered before the job first waited.
    if (const auto it = m_images.constFind(name); it != m_images.constEnd())
        return *it;
    return std::nullopt;
}

void DesignPictures::retryFailed() {
    m_failed.clear();
}

// Steps on the worker are futures held as named locals (GCC 12: docs/coroutines.md, 1).
QCoro::Task<void> DesignPictures::make(DesignSource source, std::vector<Variant> variants) {
    // Looked at after each wait and before a member is touched, because this object may have gone
    // in the meantime.
    const auto token = m_tasks.token();
    const auto done = [&] {
        for (const Variant& variant : variants)
            m_making.remove(variant.name);
    };
    // run() copies its arguments, so the worker holds its own share of the cache and its own
    // variants, whatever happens to this object.
    auto loading = QtConcurrent::run(m_pool.get(), &loadCached, m_cache, variants);
    std::vector<QImage> images = co_await loading;
    if (!token)
        co_return;
    // Not a failure: the design is noted as waiting, and `picture` starts a new job at the first
    // request made with the folder reachable.
    if (images.empty() && source.folder.isEmpty()) {
        m_waitingForFolder.insert(source.sha256);
        done();
        co_return;
    }
    if (images.empty()) {
        QByteArray bytes;
        // An empty text means that the name is accepted. A refused name skips the read and ends in
        // the common failure branch below.
        QString failure = engine::refusedFileName(source.fileName);
        if (failure.isEmpty()) {
            QString command = QStringLiteral("read_file");
            QJsonObject args = pathArgs(engine::joinFolder(source.folder, source.fileName));
            auto reading = m_tasks.guard(m_native.bytesCommand(std::move(command), std::move(args)));
            try {
                bytes = co_await std::move(reading);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
        }
        if (!token)
            co_return;
        if (failure.isEmpty()) {
            ++m_drawingNow;
            auto drawing = QtConcurrent::run(m_pool.get(), &drawDesign, m_cache, bytes, source.sha256,
                                             variants, m_stop.get_token());
            Drawn drawn = co_await drawing;
            if (!token)
                co_return;
            --m_drawingNow;
            if (!drawn.images.empty())
                ++m_drawings;
            images = std::move(drawn.images);
            failure = drawn.failure;
        }
        // A refused name, a failed read and a failed drawing all arrive here with no images. The
        // hash is remembered, so later requests return at once instead of reading the file again.
        if (images.empty()) {
            qCInfo(lcPictures).noquote() << "no picture of" << source.fileName << "-" << failure;
            m_failed.insert(source.sha256);
            done();
            co_return;
        }
    }
    // Both sources of `images` return one per variant in the same order, or none, so the shared
    // index is valid.
    for (std::size_t i = 0; i < variants.size(); ++i)
        keep(variants[i].name, images[i]);
    done();
    // Told from the event loop: a job the cache answers at once must not call back into the screen
    // that is asking for its picture.
    QMetaObject::invokeMethod(
        this, [this, sha256 = source.sha256] { emit ready(sha256); }, Qt::QueuedConnection);
}

void DesignPictures::keep(const QString& name, const QImage& image) {
    m_images.insert(name, image);
    // A name must stand in the list once. With a second, older entry left in place, its removal at
    // the front would drop an image that was just used.
    m_recent.remove(name);
    m_recent.push_back(name);
    while (static_cast<int>(m_recent.size()) > kKeptInMemory) {
        m_images.remove(m_recent.front());
        m_recent.pop_front();
    }
}

} // namespace nv::ui
