// Writes the fuzz targets' seed designs: fuzz/corpus/fuzz_design_<format>/{small,sample} under the
// folder given.
#include "design_writers/sample_designs.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace nv::design_writers;

namespace {

// A few records of every kind, with a long jump and two colours.
DesignPlan smallPlan() {
    // Positions are absolute, so a trim or colour change repeats the position before it and moves
    // nothing. The jump from (20, 5) to (400, -300) covers 380 by 305 units, and the single colour
    // change makes two blocks, hence two threads.
    DesignPlan plan;
    plan.label = QStringLiteral("small");
    plan.records = {
        {10, 0, StitchKind::Stitch},   {20, 5, StitchKind::Stitch},          {20, 5, StitchKind::Trim},
        {400, -300, StitchKind::Jump}, {400, -300, StitchKind::ColorChange}, {405, -290, StitchKind::Stitch},
        {405, -290, StitchKind::End}};
    plan.threads = {{0, 0, 0}, {237, 23, 31}};
    return plan;
}

// Replaces an existing file. A short write counts as a failure just like a file that does not
// open.
bool save(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nv-design-corpus CORPUS_FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // Stops at the first format that fails and leaves the files already written in place.
    for (const Format format :
         {Format::Pes, Format::Dst, Format::Exp, Format::Jef, Format::Vp3, Format::Xxx}) {
        const QString folder = QStringLiteral("fuzz_design_") + nv::designs::formatName(format).toLower();
        // The folder comes first because QFile does not create missing folders; the short-circuit
        // keeps the saves from running without it.
        if (!root.mkpath(folder) ||
            !save(root.filePath(folder + QStringLiteral("/small")), writeDesign(format, smallPlan())) ||
            !save(root.filePath(folder + QStringLiteral("/sample")),
                  writeDesign(format, samplePlan(format, 1)))) {
            std::fprintf(stderr, "nv-design-corpus: cannot write into %s\n",
                         qPrintable(root.filePath(folder)));
            return 1;
        }
    }
    return 0;
}
