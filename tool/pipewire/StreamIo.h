#pragma once

// Playing into and recording from a PipeWire graph with libpipewire's own
// streams, in this process: `try`'s impulses and recording, and `identify`'s
// bursts. A realtime stream runs its process callback on the context's data
// thread, which hands over whole graph cycles, and the main thread sees only
// counters; any other runs it on the main loop. A cycle of other than the
// expected number of frames is counted as irregular, since a measurement's
// timing rests on every buffer being exactly one quantum.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

struct pw_stream;

namespace xolr4::tool {

class PipeWireConnection;

// What PipeWire is told of one of the command's streams.
struct StreamSpec {
    std::string nodeName;
    // node.description and the stream's name; the node name when "".
    std::string description;
    std::string role; // media.role, none when ""
    // Stays on its target with its channels as they are: not moved to
    // another node when the target goes, nor remixed to another layout.
    bool pinned = false;
    // Processes on the data thread, as a measurement must.
    bool realtime = false;
};

class AudioStream {
public:
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    virtual ~AudioStream();

    bool failed() const { return failed_.load(); }
    const std::string& errorText() const { return error_; }
    // Whether PipeWire has linked the stream and runs it.
    bool streaming() const { return streaming_.load(); }
    // Cycles whose buffer held other than `quantum` frames (none are
    // counted with a quantum of 0).
    std::size_t irregularCycles() const { return irregular_.load(); }
    int nodeId() const;
    void disconnect();

protected:
    AudioStream(StreamSpec spec, int channels, int quantum);
    bool connect(PipeWireConnection& pw, const std::string& target,
                 const std::vector<std::string>& positions, int rate, bool playback,
                 bool captureSink, std::string& error);
    virtual void process() = 0;
    void countCycle(std::size_t frames) {
        if (quantum_ != 0 && frames != quantum_) {
            irregular_.fetch_add(1);
        }
    }

    pw_stream* stream_ = nullptr;
    const StreamSpec spec_;
    int channels_;

private:
    std::size_t quantum_;
    std::atomic<std::size_t> irregular_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> streaming_{false};
    std::string error_;
    struct Hooks;
    Hooks* hooks_;
};

// Plays interleaved float frames into a target node, then silence for as
// long as it stays connected: the graph keeps running while `try`'s
// recorder collects the tails, and `identify`'s bursts sit in silence.
class Player : public AudioStream {
public:
    Player(StreamSpec spec, std::vector<float> frames, int channels, int quantum);
    bool start(PipeWireConnection& pw, const std::string& target,
               const std::vector<std::string>& positions, int rate, std::string& error);
    // Appends frames to play after those queued; only for a player that
    // processes on the main loop, which is the thread that calls this.
    void queue(const std::vector<float>& interleaved);
    // Frames queued and not yet handed to PipeWire.
    std::size_t queuedFrames() const {
        return frames_.size() / static_cast<std::size_t>(channels_) - next_.load();
    }
    // Frames handed to the graph so far, silence included.
    std::size_t framesPlayed() const { return played_.load(); }
    // True from the player's first cycle on.
    const std::atomic<bool>& started() const { return started_; }
    std::size_t signalFrames() const {
        return frames_.size() / static_cast<std::size_t>(channels_);
    }

private:
    void process() override;
    std::vector<float> frames_;
    std::atomic<std::size_t> next_{0}; // the first frame of frames_ not yet played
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
    Recorder(StreamSpec spec, std::size_t capacityFrames, int channels, int quantum,
             const std::atomic<bool>& from);
    bool start(PipeWireConnection& pw, const std::string& sink,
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
