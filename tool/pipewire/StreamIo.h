#pragma once

// Playing into and recording from a PipeWire graph with libpipewire's own
// streams, in this process. Both run their process callbacks on the
// context's realtime data thread, which hands over whole graph cycles; the
// main thread sees only counters. A cycle of other than the expected number
// of frames is counted as irregular, since the measurement's timing rests on
// every buffer being exactly one quantum.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

struct pw_stream;
struct pw_core;

namespace xolr4::tool {

class PrivateGraph;

class AudioStream {
public:
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    virtual ~AudioStream();

    bool failed() const { return failed_.load(); }
    const std::string& errorText() const { return error_; }
    // Cycles whose buffer held other than `quantum` frames.
    std::size_t irregularCycles() const { return irregular_.load(); }
    int nodeId() const;
    void disconnect();

protected:
    AudioStream(int channels, int quantum);
    bool connect(PrivateGraph& graph, const std::string& name, const std::string& target,
                 const std::vector<std::string>& positions, int rate, bool playback,
                 bool captureSink, std::string& error);
    virtual void process() = 0;

    pw_stream* stream_ = nullptr;
    int channels_;
    std::size_t quantum_;
    std::atomic<std::size_t> irregular_{0};

private:
    std::atomic<bool> failed_{false};
    std::string error_;
    struct Hooks;
    Hooks* hooks_;
};

// Plays interleaved float frames into a target node (the set-up's sink),
// then silence for as long as it stays connected, so that the graph keeps
// running while the recorder collects the tails.
class Player : public AudioStream {
public:
    Player(std::vector<float> frames, int channels, int quantum);
    bool start(PrivateGraph& graph, const std::string& target,
               const std::vector<std::string>& positions, int rate, std::string& error);
    // Frames handed to the graph so far, silence after the signal included.
    std::size_t framesPlayed() const { return played_.load(); }
    // True from the player's first cycle on.
    const std::atomic<bool>& started() const { return started_; }
    std::size_t signalFrames() const {
        return frames_.size() / static_cast<std::size_t>(channels_);
    }

private:
    void process() override;
    std::vector<float> frames_;
    std::atomic<std::size_t> played_{0};
    std::atomic<bool> started_{false};
};

// Records what a sink is sent (its monitor), in the sink's channel order,
// into a buffer of fixed capacity filled from the data thread. It keeps
// nothing before `from` is true: a graph that runs before the player starts
// (a set-up whose output is not passive) does not fill it with silence. The
// player's first cycle is also the recorder's first, or comes before it.
class Recorder : public AudioStream {
public:
    Recorder(std::size_t capacityFrames, int channels, int quantum, const std::atomic<bool>& from);
    bool start(PrivateGraph& graph, const std::string& sink,
               const std::vector<std::string>& positions, int rate, std::string& error);
    std::size_t framesRecorded() const { return recorded_.load(); }
    // Channel c of the recording, once the stream is disconnected.
    std::vector<double> channel(int c) const;

private:
    void process() override;
    std::vector<float> frames_;
    std::atomic<std::size_t> recorded_{0};
    const std::atomic<bool>& from_;
};

} // namespace xolr4::tool
