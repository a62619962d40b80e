#pragma once

namespace nv::platform {

// The running program's hold on its data folder (one program per user), as a restart into an update
// hands it to the new version.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;

    // Stops answering later starts and gives up the lock, so that the next program can take it.
    virtual void handOver() = 0;
    // Takes the lock back after a hand-over that came to nothing; false when another program holds it.
    virtual bool takeBack() = 0;
};

} // namespace nv::platform
