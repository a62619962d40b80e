/*
 * Turns a plan's absolute positions into steps a format can store, and gathers the bounds, block
 * count and thread colours that writers need. relativeMoves follows the needle from (0, 0), and
 * addSplit breaks long travel into jumps. The steps add up exactly to the plan's positions, which
 * lets a writer sum them to find the end point.
 */
#include "design_writers/relative_moves.h"

#include "designs/palettes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace nv::design_writers {

namespace {

// Splits (dx, dy) into equal-ish steps of at most `limit`, each but the last of kind Jump.
void addSplit(std::vector<RelativeMove>& moves, StitchKind kind, int dx, int dy, int limit) {
    // The limit must be above zero, since it divides. The step count rounds up, and a zero move
    // still gives one step; 250 with a limit of 121 makes 3.
    const int longest = std::max(std::abs(dx), std::abs(dy));
    const int steps = std::max(1, (longest + limit - 1) / limit);
    int doneX = 0, doneY = 0;
    for (int i = 1; i <= steps; ++i) {
        // Rounds the running position rather than each step, so errors do not add up: 83, 167, 250
        // gives steps of 83, 84 and 83.
        const int x = static_cast<int>(std::lround(static_cast<double>(dx) * i / steps));
        const int y = static_cast<int>(std::lround(static_cast<double>(dy) * i / steps));
        moves.push_back({i == steps ? kind : StitchKind::Jump, x - doneX, y - doneY});
        doneX = x;
        doneY = y;
    }
}

} // namespace

std::vector<RelativeMove> relativeMoves(const std::vector<StitchRecord>& records, StepLimits limits) {
    std::vector<RelativeMove> moves;
    moves.reserve(records.size());
    int x = 0, y = 0;
    for (const StitchRecord& record : records) {
        const int dx = record.x - x, dy = record.y - y;
        switch (record.kind) {
        case StitchKind::Stitch:
            if (std::max(std::abs(dx), std::abs(dy)) <= limits.stitch) {
                moves.push_back({StitchKind::Stitch, dx, dy});
            } else {
                const int steps = (std::max(std::abs(dx), std::abs(dy)) + limits.stitch - 1) / limits.stitch;
                // Integer division leaves the remainder to the jumps. For dx 300 with both limits
                // at 127 there are three steps: two jumps of 100, then a stitch of 100.
                const int lastX = dx / steps, lastY = dy / steps;
                addSplit(moves, StitchKind::Jump, dx - lastX, dy - lastY, limits.jump);
                moves.push_back({StitchKind::Stitch, lastX, lastY});
            }
            break;
        case StitchKind::Jump:
            addSplit(moves, StitchKind::Jump, dx, dy, limits.jump);
            break;
        case StitchKind::Trim:
        case StitchKind::ColorChange:
        case StitchKind::End:
            if (dx != 0 || dy != 0)
                addSplit(moves, StitchKind::Jump, dx, dy, limits.jump);
            moves.push_back({record.kind, 0, 0});
            break;
        }
        x = record.x;
        y = record.y;
    }
    // The result is therefore not empty and ends in End, so a writer can take one off its size to
    // count the rest.
    if (moves.empty() || moves.back().kind != StitchKind::End)
        moves.push_back({StitchKind::End, 0, 0});
    return moves;
}

Bounds stitchBounds(const std::vector<StitchRecord>& records) {
    Bounds bounds;
    bool any = false;
    for (const StitchRecord& record : records) {
        if (record.kind != StitchKind::Stitch)
            continue;
        // Starting from the first stitch keeps the default zeros from stretching the box to the
        // origin.
        if (!any) {
            bounds = {record.x, record.y, record.x, record.y};
            any = true;
        }
        bounds.minX = std::min(bounds.minX, record.x);
        bounds.minY = std::min(bounds.minY, record.y);
        bounds.maxX = std::max(bounds.maxX, record.x);
        bounds.maxY = std::max(bounds.maxY, record.y);
    }
    return bounds;
}

int colourBlocks(const std::vector<StitchRecord>& records) {
    // The changes separate blocks, so there is one more block than changes, and one even for an
    // empty list.
    return 1 + static_cast<int>(std::count_if(records.begin(), records.end(), [](const StitchRecord& record) {
               return record.kind == StitchKind::ColorChange;
           }));
}

Rgb threadOf(const DesignPlan& plan, int index) {
    if (index >= 0 && index < static_cast<int>(plan.threads.size()))
        return plan.threads[static_cast<std::size_t>(index)];
    return designs::defaultThread(index);
}

} // namespace nv::design_writers
