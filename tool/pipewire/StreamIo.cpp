/*
 * Connects this process's audio streams to a PipeWire graph and moves float frames through them.
 * The base class builds the properties and the one offered format, then connects; libpipewire's
 * callbacks reach it through a table of static functions that forward to the virtual process().
 * There the player copies from its frame buffer and pads with zeros, while the recorder copies
 * into memory set aside beforehand. Progress crosses between the callback's thread and the polling
 * one through atomic counters and flags, and the recorder waits on a flag it is given from
 * outside.
 */
#include "StreamIo.h"

#include "PipeWireConnection.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>

#include <algorithm>
#include <cstring>

namespace xolr4::tool {

namespace {

// SPA's channel id for a position name as PipeWire's files write it (FL,
// LFE, AUX3, MONO ...); SPA_AUDIO_CHANNEL_UNKNOWN when it has none.
uint32_t channelId(const std::string& name) {
    // The table ends at an entry with a null name. Its names are full type names, such as
    // "Spa:Enum:AudioChannel:FL", so only the part after the last colon is compared with "FL".
    for (const spa_type_info* t = spa_type_audio_channel; t->name != nullptr; ++t) {
        const char* colon = std::strrchr(t->name, ':');
        if (colon != nullptr && name == colon + 1) {
            return t->type;
        }
    }
    return SPA_AUDIO_CHANNEL_UNKNOWN;
}

} // namespace

// The listener and the event table are referred to by the stream, not copied, so they live in one
// heap object that must outlast the listener's registration.
struct AudioStream::Hooks {
    spa_hook listener{};
    pw_stream_events events{};

    static void process(void* data) { static_cast<AudioStream*>(data)->process(); }
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
        auto* self = static_cast<AudioStream*>(data);
        self->streaming_.store(state == PW_STREAM_STATE_STREAMING);
        // Only the first error is kept. Its text is written before the flag goes up, so a thread
        // that sees failed() can read errorText().
        if (state == PW_STREAM_STATE_ERROR && !self->failed_.load()) {
            self->error_ = error != nullptr ? error : "stream error";
            self->failed_.store(true);
        }
    }
};

AudioStream::AudioStream(StreamSpec spec, int channels, int quantum)
    : spec_(std::move(spec)), channels_(channels), quantum_(static_cast<std::size_t>(quantum)),
      hooks_(new Hooks) {}

// The order matters: the stream still points into hooks_ until disconnect() has removed the
// listener.
AudioStream::~AudioStream() {
    disconnect();
    delete hooks_;
}

// Can be called more than once. The listener goes first, so destroying the stream calls nothing
// back on this object; frames and counters stay readable.
void AudioStream::disconnect() {
    if (stream_ != nullptr) {
        spa_hook_remove(&hooks_->listener);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
}

// Gives -1 before a stream exists and while PipeWire has not yet assigned it a node.
int AudioStream::nodeId() const {
    if (stream_ == nullptr) {
        return -1;
    }
    const uint32_t id = pw_stream_get_node_id(stream_);
    return id == SPA_ID_INVALID ? -1 : static_cast<int>(id);
}

// The positions must number channels_: the format offered here is sized by the positions, while
// the process() methods step through buffers by channels_.
bool AudioStream::connect(PipeWireConnection& pw, const std::string& target,
                          const std::vector<std::string>& positions, int rate, bool playback,
                          bool captureSink, std::string& error) {
    // info.position, filled below, is a fixed array of this many entries.
    if (positions.size() > SPA_AUDIO_MAX_CHANNELS) {
        error = "too many channels";
        return false;
    }
    const std::string& name = spec_.description.empty() ? spec_.nodeName : spec_.description;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, playback ? "Playback" : "Capture",
        PW_KEY_NODE_NAME, spec_.nodeName.c_str(), PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    if (!spec_.description.empty()) {
        pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, spec_.description.c_str());
    }
    if (!spec_.role.empty()) {
        pw_properties_set(props, PW_KEY_MEDIA_ROLE, spec_.role.c_str());
    }
    if (spec_.pinned) {
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
        pw_properties_set(props, PW_KEY_STREAM_DONT_REMIX, "true");
    }
    // Makes the target a sink whose monitor is captured, where a capture stream would otherwise
    // look for a source.
    if (captureSink) {
        pw_properties_set(props, "stream.capture.sink", "true");
        // Passive: the recording does not keep the graph running; the player
        // starts it and the first recorded cycle is the player's first.
        pw_properties_set(props, PW_KEY_NODE_PASSIVE, "true");
    }
    // The stream takes ownership of props, so no path here frees them.
    stream_ = pw_stream_new(pw.core(), name.c_str(), props);
    if (stream_ == nullptr) {
        error = "cannot make the stream " + name;
        return false;
    }
    hooks_->events.version = PW_VERSION_STREAM_EVENTS;
    hooks_->events.process = Hooks::process;
    hooks_->events.state_changed = Hooks::stateChanged;
    // Registered before connecting, so that no state change is missed.
    pw_stream_add_listener(stream_, &hooks_->listener, &hooks_->events, this);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    // This format is interleaved, so all channels share one block and process() needs only
    // datas[0].
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<uint32_t>(rate);
    info.channels = static_cast<uint32_t>(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        info.position[i] = channelId(positions[i]);
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // MAP_BUFFERS is what gives process() a data pointer it can use directly.
    const int flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                      (spec_.realtime ? PW_STREAM_FLAG_RT_PROCESS : 0);
    const int res = pw_stream_connect(stream_, playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT,
                                      PW_ID_ANY, static_cast<pw_stream_flags>(flags), params, 1);
    // stream_ stays set on this failure; disconnect() or the destructor destroys it.
    if (res < 0) {
        error = "cannot connect the stream " + name + ": " + std::strerror(-res);
        return false;
    }
    return true;
}

Player::Player(StreamSpec spec, std::vector<float> frames, int channels, int quantum)
    : AudioStream(std::move(spec), channels, quantum), frames_(std::move(frames)) {}

bool Player::start(PipeWireConnection& pw, const std::string& target,
                   const std::vector<std::string>& positions, int rate, std::string& error) {
    return connect(pw, target, positions, rate, true, false, error);
}

void Player::queue(const std::vector<float>& interleaved) {
    if (spec_.realtime) {
        return; // the data thread reads frames_ meanwhile
    }
    // With 480 frames queued and all played, next_ is 480 and both return to 0. With 100 still
    // unplayed nothing is dropped, as next_ indexes the buffer from its start.
    if (next_.load() == signalFrames()) {
        frames_.clear(); // all played: start the buffer again
        next_.store(0);
    }
    frames_.insert(frames_.end(), interleaved.begin(), interleaved.end());
}

void Player::process() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) {
        return;
    }
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    if (out == nullptr) {
        pw_stream_queue_buffer(stream_, b);
        return;
    }
    const std::size_t stride = sizeof(float) * static_cast<std::size_t>(channels_);
    // With 2 channels a frame is 8 bytes, so 8192 bytes hold 1024 frames; a request for 256 lowers
    // n to 256. A request of 0 states no wish, and the buffer is filled.
    std::size_t n = d.maxsize / stride;
    if (b->requested != 0) {
        n = std::min<std::size_t>(n, b->requested);
    }
    countCycle(n);
    const std::size_t at = next_.load();
    const std::size_t total = signalFrames();
    // With 1000 frames in all, 900 played and n = 256, 100 come from the signal and 156 are zeros.
    // From then on the whole buffer is silence.
    const std::size_t fromSignal = at < total ? std::min(n, total - at) : 0;
    const std::size_t c = static_cast<std::size_t>(channels_);
    std::copy_n(frames_.data() + at * c, fromSignal * c, out);
    std::fill(out + fromSignal * c, out + n * c, 0.0f);
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<int32_t>(stride);
    d.chunk->size = static_cast<uint32_t>(n * stride);
    // next_ advances by signal frames only, played_ by silence too. The flag is raised before the
    // buffer is handed over, so a recorder called later in the same cycle already keeps it.
    next_.store(at + fromSignal);
    played_.store(played_.load() + n);
    started_.store(true);
    pw_stream_queue_buffer(stream_, b);
}

// The whole capacity is allocated here, so process() needs no allocation. The flag is held by
// reference and must outlive the recorder.
Recorder::Recorder(StreamSpec spec, std::size_t capacityFrames, int channels, int quantum,
                   const std::atomic<bool>& from)
    : AudioStream(std::move(spec), channels, quantum),
      frames_(capacityFrames * static_cast<std::size_t>(channels), 0.0f), from_(from) {}

bool Recorder::start(PipeWireConnection& pw, const std::string& sink,
                     const std::vector<std::string>& positions, int rate, std::string& error) {
    return connect(pw, sink, positions, rate, false, true, error);
}

void Recorder::process() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) {
        return;
    }
    const spa_data& d = b->buffer->datas[0];
    const std::size_t c = static_cast<std::size_t>(channels_);
    const std::size_t stride = sizeof(float) * c;
    if (from_.load() && d.data != nullptr && d.chunk->size > 0) {
        // Offset and size are clamped to the block: with maxsize 8192, offset 8000 and size 512,
        // 192 bytes remain, or 24 stereo frames.
        const std::size_t offset = std::min<std::size_t>(d.chunk->offset, d.maxsize);
        const std::size_t n = std::min<std::size_t>(d.chunk->size, d.maxsize - offset) / stride;
        countCycle(n);
        const std::size_t at = recorded_.load();
        const std::size_t capacity = frames_.size() / c;
        // Once the buffer is full, take is 0: further frames are dropped, though their cycles are
        // still counted.
        const std::size_t take = at < capacity ? std::min(n, capacity - at) : 0;
        const auto* in =
            reinterpret_cast<const float*>(static_cast<const uint8_t*>(d.data) + offset);
        std::copy_n(in, take * c, frames_.data() + at * c);
        recorded_.store(at + take);
    }
    // Returned even when nothing was kept, or the stream would run out of buffers.
    pw_stream_queue_buffer(stream_, b);
}

// c must be from 0 to channels_ - 1. In a stereo recording, frame 3 of channel 1 is at index 3 * 2
// + 1 = 7.
std::vector<double> Recorder::channel(int c) const {
    const std::size_t n = recorded_.load();
    const std::size_t channels = static_cast<std::size_t>(channels_);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<double>(frames_[i * channels + static_cast<std::size_t>(c)]);
    }
    return out;
}

} // namespace xolr4::tool
