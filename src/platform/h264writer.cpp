/*
 * Turns QImage frames into an MP4 file by calling FFmpeg through a table of function pointers that
 * ff() fills at run time. The constructor builds the muxer, encoder, stream, frame buffer and
 * scaler in State, then opens the file and writes its header. append() converts a frame and sends
 * it to the encoder, and drain() collects the finished packets, holding the newest back until its
 * duration is known. finish() flushes the encoder, writes the held packet and the index, and sets
 * done as its last act. Unless done is set, the destructor deletes the file.
 */
#include "platform/h264writer.h"

#include "platform/mediaerror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvaro {

namespace {

// FFmpeg and the eighty libraries its codecs and formats pull in are loaded with the first
// movie, not with the program: mapped at start they held 13 MB of every idle process.
#define KELVARO_FFMPEG_FUNCTIONS                                                                             \
    X(av_dict_free)                                                                                          \
    X(av_dict_set)                                                                                           \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_get_buffer)                                                                                   \
    X(av_frame_make_writable)                                                                                \
    X(av_log_default_callback)                                                                               \
    X(av_log_set_callback)                                                                                   \
    X(av_log_set_level)                                                                                      \
    X(av_opt_set)                                                                                            \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_move_ref)                                                                                    \
    X(av_packet_rescale_ts)                                                                                  \
    X(av_packet_unref)                                                                                       \
    X(av_strerror)                                                                                           \
    X(av_write_frame)                                                                                        \
    X(av_write_trailer)                                                                                      \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_find_encoder_by_name)                                                                          \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_open2)                                                                                         \
    X(avcodec_parameters_from_context)                                                                       \
    X(avcodec_receive_packet)                                                                                \
    X(avcodec_send_frame)                                                                                    \
    X(avformat_alloc_output_context2)                                                                        \
    X(avformat_free_context)                                                                                 \
    X(avformat_new_stream)                                                                                   \
    X(avformat_write_header)                                                                                 \
    X(avio_closep)                                                                                           \
    X(avio_open)                                                                                             \
    X(sws_freeContext)                                                                                       \
    X(sws_getCoefficients)                                                                                   \
    X(sws_getContext)                                                                                        \
    X(sws_scale)                                                                                             \
    X(sws_setColorspaceDetails)

// Each X(name) becomes a member of the same name, typed from the header's declaration; decltype
// does not evaluate its operand, so nothing has to be linked. A function called through ff() must
// therefore be in the list above.
struct Ffmpeg {
#define X(name) decltype(&::name) name = nullptr;
    KELVARO_FFMPEG_FUNCTIONS
#undef X
};

// The libraries of the FFmpeg version the program was built against.
constexpr const char* kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// Loaded once and kept for the life of the process; a failure is tried again next time.
const Ffmpeg& ff()
{
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the filled table, and calls after the first take no lock.
    static std::atomic<const Ffmpeg*> loaded = nullptr;
    if (const Ffmpeg* functions = loaded.load(std::memory_order_acquire))
        return *functions;
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // Another thread may have loaded the table while this one waited for the lock.
    if (const Ffmpeg* functions = loaded.load(std::memory_order_acquire))
        return *functions;
    std::vector<void*> handles;
    for (const char* name : kLibraries) {
        // RTLD_NOW resolves the library's function references here, so a missing one fails now and
        // not in the middle of a movie. The handles of a filled table stay open because its
        // pointers lead into the mapped libraries.
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw MediaError(std::string("cannot load FFmpeg: ") + (why ? why : name));
        }
        handles.push_back(handle);
    }
    auto find = [&](const char* symbol) {
        // The first library that has the symbol wins. A symbol found nowhere throws before the
        // table is published, so callers of ff() never meet a null pointer.
        for (void* handle : handles) {
            if (void* address = dlsym(handle, symbol))
                return address;
        }
        throw MediaError(std::string("FFmpeg has no ") + symbol);
    };
    auto functions = std::make_unique<Ffmpeg>();
// For sws_scale this reads functions->sws_scale = the address found for "sws_scale", cast to the
// type of the declared function.
#define X(name) functions->name = reinterpret_cast<decltype(&::name)>(find(#name));
    KELVARO_FFMPEG_FUNCTIONS
#undef X
    loaded.store(functions.get(), std::memory_order_release);
    // Ownership is given up on purpose: the table is never deleted, so references handed out stay
    // valid until the process ends.
    return *functions.release();
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff().av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(const char* what, int code)
{
    throw MediaError(std::string(what) + ": " + errorText(code));
}

void check(int code, const char* what)
{
    // FFmpeg reports errors as negative codes. Positive results are successes too:
    // avformat_write_header may return 1.
    if (code < 0)
        fail(what, code);
}

// FFmpeg's messages but those of hardware devices tried and not found.
void quietLog(void* object, int level, const char* format, va_list arguments)
{
    // Every message of a device context: its creation is the only thing asked of one.
    if (object && level > AV_LOG_FATAL) {
        // An object passed to FFmpeg's log starts with a pointer to its AVClass, hence the read
        // through a pointer to a pointer. Lower levels are graver, so fatal and panic messages
        // skip this test and are passed on.
        const AVClass* type = *static_cast<const AVClass* const*>(object);
        if (type && type->class_name && std::strcmp(type->class_name, "AVHWDeviceContext") == 0)
            return;
    }
    // The default callback applies the level set by av_log_set_level; a callback that printed by
    // itself would have to do so too.
    ff().av_log_default_callback(object, level, format, arguments);
}

} // namespace

void quietFfmpegLog() noexcept
{
    static std::once_flag once;
    try {
        // If ff() throws, the flag stays unset and the next call tries again.
        std::call_once(once, [] {
            // libx264 and the muxer report every movie's statistics: only errors belong in our log.
            ff().av_log_set_level(AV_LOG_ERROR);
            // A player probes every hardware decoder FFmpeg was built with (CUDA, VDPAU, VAAPI)
            // and each one missing here would print its error.
            ff().av_log_set_callback(quietLog);
        });
    } catch (const std::exception&) {
        // Without FFmpeg there is nothing to quieten; the writer reports the failure.
    }
}

void H264Writer::preload() noexcept
{
    try {
        // Called for its effect alone; the catch-all keeps an exception from ending the process
        // through noexcept.
        ff();
    } catch (...) {
    }
}

// Owns the FFmpeg objects of one movie. The pointers start out null and the free functions accept
// null, so a constructor that throws halfway still cleans up through ~State. The stream belongs to
// the format context and is not freed separately.
struct H264Writer::State {
    QString path;
    Settings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Written one packet late: its duration is known once the next one arrives.
    AVPacket* pending = nullptr;
    // The packet itself is allocated once and reused, so its pointer cannot tell whether it holds
    // data.
    bool hasPending = false;
    bool fileCreated = false;
    bool done = false;
    // Starting at -1 admits a first frame at tick 0 and refuses negative times.
    std::int64_t lastTicks = -1;

    ~State()
    {
        ff().sws_freeContext(scaler);
        ff().av_frame_free(&frame);
        ff().av_packet_free(&packet);
        ff().av_packet_free(&pending);
        ff().avcodec_free_context(&codec);
        if (format) {
            // Freeing the format context does not close its file, so that comes first. avio_closep
            // sets pb to null, which prevents a second close after finish() or ~H264Writer.
            if (format->pb)
                ff().avio_closep(&format->pb);
            ff().avformat_free_context(format);
        }
    }

    void write(AVPacket* p)
    {
        // The muxer may replace the stream's time base when it writes the header, so ticks are
        // converted here: with a base of 1/45000, 3000 ticks would become 1500. The packet is
        // changed in place, so durations must be set in encoder ticks before this call.
        ff().av_packet_rescale_ts(p, codec->time_base, stream->time_base);
        p->stream_index = stream->index;
        check(ff().av_write_frame(format, p), "writing a video packet");
    }

    // Takes every packet the encoder has ready; the one before each new packet is written
    // with the gap between them as its duration.
    void drain(const Cancellation& cancellation = {})
    {
        for (;;) {
            cancellation.check();
            const int result = ff().avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more frames first; EOF means it has been flushed and
            // is empty.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result, "encoding video");
            if (hasPending) {
                // With frames at ticks 0, 3000 and 9000, the second packet gives the first a
                // duration of 3000 and the third gives the second 6000. Both times are still
                // encoder ticks, as the pending packet has not been through write().
                pending->duration = packet->pts - pending->pts;
                write(pending);
                cancellation.step();
            }
            // av_packet_move_ref overwrites its target without releasing it, so the old data goes
            // first. The move leaves packet blank for the next receive.
            ff().av_packet_unref(pending);
            ff().av_packet_move_ref(pending, packet);
            hasPending = true;
        }
    }
};

// FFmpeg is loaded before the state exists, whose end calls it.
H264Writer::H264Writer(const QString& path, const Settings& settings) : d((ff(), std::make_unique<State>()))
{
    quietFfmpegLog();
    d->path = path;
    d->settings = settings;
    // yuv420p stores one colour sample for each 2x2 block of pixels, so a width of 641 is refused.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2)
        throw MediaError("H.264 frames need an even, positive size");

    const QByteArray file = QFile::encodeName(path);
    // Naming the format makes the file's suffix irrelevant. The file itself is not touched yet.
    check(ff().avformat_alloc_output_context2(&d->format, nullptr, "mp4", file.constData()),
          "creating the MP4 muxer");

    const AVCodec* encoder = ff().avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        throw MediaError("libx264 is not available");
    d->codec = ff().avcodec_alloc_context3(encoder);
    if (!d->codec)
        throw MediaError("out of memory");
    AVCodecContext* c = d->codec;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One unit is one tick, so append() can use its ticks as pts unchanged.
    c->time_base = {1, ticksPerSecond};
    c->framerate = {settings.frameRate, 1};
    c->bit_rate = settings.bitRate;
    c->gop_size = settings.keyFrameInterval;
    // drain() relies on this: with B-frames packets could arrive with falling times and the gap
    // between two would be negative.
    c->max_b_frames = 0;
    c->thread_count = settings.threads;
    // These values only label the stream; the conversion itself is set up with the scaler below,
    // and the two must agree.
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->sample_aspect_ratio = {1, 1};
    // Such a format keeps the codec's parameter sets in the file header, not in the packets. The
    // flag has to be set before the encoder is opened.
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ff().av_opt_set(c->priv_data, "preset", settings.preset, 0);
    check(ff().avcodec_open2(c, encoder, nullptr), "opening the H.264 encoder");

    d->stream = ff().avformat_new_stream(d->format, nullptr);
    if (!d->stream)
        throw MediaError("out of memory");
    d->stream->time_base = {1, ticksPerSecond};
    d->stream->avg_frame_rate = {settings.frameRate, 1};
    // Copied after opening, because the encoder's header data exists only from then on.
    check(ff().avcodec_parameters_from_context(d->stream->codecpar, c), "describing the video stream");

    d->frame = ff().av_frame_alloc();
    d->packet = ff().av_packet_alloc();
    d->pending = ff().av_packet_alloc();
    if (!d->frame || !d->packet || !d->pending)
        throw MediaError("out of memory");
    // av_frame_get_buffer sizes the planes from the format, width and height, so these come first.
    d->frame->format = c->pix_fmt;
    d->frame->width = c->width;
    d->frame->height = c->height;
    d->frame->color_primaries = c->color_primaries;
    d->frame->color_trc = c->color_trc;
    d->frame->colorspace = c->colorspace;
    d->frame->color_range = c->color_range;
    check(ff().av_frame_get_buffer(d->frame, 0), "allocating a video frame");

    // swscale converts with BT.601 unless told otherwise; RGB in is full range.
    d->scaler = ff().sws_getContext(c->width, c->height, AV_PIX_FMT_BGRA, c->width, c->height,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d->scaler)
        throw MediaError("cannot convert BGRA to yuv420p");
    const int* bt709 = ff().sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks full-range input and the following 0 limited-range output: white 255 becomes
    // luma 235 and black becomes 16. Brightness is unchanged at 0; 1 << 16 is a factor of 1.0 for
    // contrast and saturation.
    ff().sws_setColorspaceDetails(d->scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    // Opening truncates an existing file, so it waits until the encoder and scaler are known to
    // work.
    check(ff().avio_open(&d->format->pb, file.constData(), AVIO_FLAG_WRITE), "creating the movie file");
    d->fileCreated = true;
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "movflags", "+faststart", 0);
    // The result is checked only after the options are freed, since check() may throw.
    const int header = ff().avformat_write_header(d->format, &options);
    ff().av_dict_free(&options);
    check(header, "writing the movie header");
}

H264Writer::~H264Writer()
{
    // Also true when finish() threw. If closing was what failed there, pb is already null and only
    // the removal remains.
    if (!d->done && d->fileCreated) {
        // Closed without its index the file is no movie; it goes.
        if (d->format->pb)
            ff().avio_closep(&d->format->pb);
        QFile::remove(d->path);
    }
}

bool H264Writer::finished() const
{
    return d->done;
}

void H264Writer::append(const QImage& frame, std::int64_t ticks)
{
    if (d->done)
        throw MediaError("the movie is already finished");
    if (ticks <= d->lastTicks)
        throw MediaError("video frame times must increase");
    // The scaler was built for one size and would read past the end of a smaller image.
    if (frame.width() != d->settings.width || frame.height() != d->settings.height)
        throw MediaError("video frame of the wrong size");
    // The three formats let through lie in memory as B, G, R, A on a little-endian machine, which
    // is what the scaler expects. Copying the QImage shares its pixels.
    QImage bgra = frame;
    if (bgra.format() != QImage::Format_ARGB32_Premultiplied && bgra.format() != QImage::Format_RGB32 &&
        bgra.format() != QImage::Format_ARGB32)
        bgra = bgra.convertToFormat(QImage::Format_RGB32);

    // The encoder may still hold a reference to the previous picture's buffer; in that case the
    // frame gets a new one, and the earlier picture is not overwritten.
    check(ff().av_frame_make_writable(d->frame), "preparing a video frame");
    const uint8_t* source[1] = {bgra.constBits()};
    const int stride[1] = {int(bgra.bytesPerLine())};
    ff().sws_scale(d->scaler, source, stride, 0, bgra.height(), d->frame->data, d->frame->linesize);
    d->frame->pts = ticks;
    check(ff().avcodec_send_frame(d->codec, d->frame), "encoding video");
    // Set once the encoder has taken the frame, so a refused frame does not use up its time.
    d->lastTicks = ticks;
    // Emptying the encoder after each frame keeps it ready to accept the next. It may have nothing
    // to give yet, and then nothing is written.
    d->drain();
}

void H264Writer::finish(std::int64_t endTicks, const Cancellation& cancellation)
{
    if (d->done)
        throw MediaError("the movie is already finished");
    // A null frame tells the encoder that no more will come, so it releases the packets it still
    // holds.
    check(ff().avcodec_send_frame(d->codec, nullptr), "flushing the video encoder");
    d->drain(cancellation);
    // Nothing is pending if no frame was ever appended.
    if (d->hasPending) {
        // The last packet has no successor to measure against. With its pts at 9000, an end of
        // 12000 gives 3000 ticks; an end at or before 9000 gives 1.
        d->pending->duration = std::max<std::int64_t>(1, endTicks - d->pending->pts);
        d->write(d->pending);
        d->hasPending = false;
    }
    cancellation.check();
    // The muxer rereads the movie to put the index first; its reads ask this between blocks.
    d->format->interrupt_callback = {
        [](void* context) { return static_cast<const Cancellation*>(context)->requested() ? 1 : 0; },
        const_cast<Cancellation*>(&cancellation)};
    const int trailer = ff().av_write_trailer(d->format);
    // The callback points at the caller's cancellation, which may be gone when the format context
    // is next used, so it is cleared before anything can throw.
    d->format->interrupt_callback = {};
    // An interrupted move may still report success, with a broken file.
    cancellation.check();
    // Checked after the cancellation, so a move that failed because it was interrupted is reported
    // as Cancelled.
    check(trailer, "writing the movie index");
    // Closing writes out buffered data, so a write error can first show here.
    check(ff().avio_closep(&d->format->pb), "closing the movie file");
    d->done = true;
}

} // namespace kelvaro
