#include "platform/h264writer.h"

#include "platform/mediaerror.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <mutex>
#include <string>

namespace kelvaro {

namespace {

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(const char* what, int code)
{
    throw MediaError(std::string(what) + ": " + errorText(code));
}

void check(int code, const char* what)
{
    if (code < 0)
        fail(what, code);
}

} // namespace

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
    bool hasPending = false;
    bool fileCreated = false;
    bool done = false;
    std::int64_t lastTicks = -1;

    ~State()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_packet_free(&pending);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void write(AVPacket* p)
    {
        av_packet_rescale_ts(p, codec->time_base, stream->time_base);
        p->stream_index = stream->index;
        check(av_write_frame(format, p), "writing a video packet");
    }

    // Takes every packet the encoder has ready; the one before each new packet is written
    // with the gap between them as its duration.
    void drain()
    {
        for (;;) {
            const int result = avcodec_receive_packet(codec, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result, "encoding video");
            if (hasPending) {
                pending->duration = packet->pts - pending->pts;
                write(pending);
            }
            av_packet_unref(pending);
            av_packet_move_ref(pending, packet);
            hasPending = true;
        }
    }
};

H264Writer::H264Writer(const QString& path, const Settings& settings) : d(std::make_unique<State>())
{
    // libx264 and the muxer report every movie's statistics; only errors belong in our log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    d->path = path;
    d->settings = settings;
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2)
        throw MediaError("H.264 frames need an even, positive size");

    const QByteArray file = QFile::encodeName(path);
    check(avformat_alloc_output_context2(&d->format, nullptr, "mp4", file.constData()),
          "creating the MP4 muxer");

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        throw MediaError("libx264 is not available");
    d->codec = avcodec_alloc_context3(encoder);
    if (!d->codec)
        throw MediaError("out of memory");
    AVCodecContext* c = d->codec;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, ticksPerSecond};
    c->framerate = {settings.frameRate, 1};
    c->bit_rate = settings.bitRate;
    c->gop_size = settings.keyFrameInterval;
    c->max_b_frames = 0;
    c->thread_count = settings.threads;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->sample_aspect_ratio = {1, 1};
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", settings.preset, 0);
    check(avcodec_open2(c, encoder, nullptr), "opening the H.264 encoder");

    d->stream = avformat_new_stream(d->format, nullptr);
    if (!d->stream)
        throw MediaError("out of memory");
    d->stream->time_base = {1, ticksPerSecond};
    d->stream->avg_frame_rate = {settings.frameRate, 1};
    check(avcodec_parameters_from_context(d->stream->codecpar, c), "describing the video stream");

    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    d->pending = av_packet_alloc();
    if (!d->frame || !d->packet || !d->pending)
        throw MediaError("out of memory");
    d->frame->format = c->pix_fmt;
    d->frame->width = c->width;
    d->frame->height = c->height;
    d->frame->color_primaries = c->color_primaries;
    d->frame->color_trc = c->color_trc;
    d->frame->colorspace = c->colorspace;
    d->frame->color_range = c->color_range;
    check(av_frame_get_buffer(d->frame, 0), "allocating a video frame");

    // swscale converts with BT.601 unless told otherwise; RGB in is full range.
    d->scaler = sws_getContext(c->width, c->height, AV_PIX_FMT_BGRA, c->width, c->height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d->scaler)
        throw MediaError("cannot convert BGRA to yuv420p");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(d->scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    check(avio_open(&d->format->pb, file.constData(), AVIO_FLAG_WRITE), "creating the movie file");
    d->fileCreated = true;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(d->format, &options);
    av_dict_free(&options);
    check(header, "writing the movie header");
}

H264Writer::~H264Writer()
{
    if (!d->done && d->fileCreated) {
        // Closed without its index the file is no movie; it goes.
        if (d->format->pb)
            avio_closep(&d->format->pb);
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
    if (frame.width() != d->settings.width || frame.height() != d->settings.height)
        throw MediaError("video frame of the wrong size");
    QImage bgra = frame;
    if (bgra.format() != QImage::Format_ARGB32_Premultiplied && bgra.format() != QImage::Format_RGB32 &&
        bgra.format() != QImage::Format_ARGB32)
        bgra = bgra.convertToFormat(QImage::Format_RGB32);

    check(av_frame_make_writable(d->frame), "preparing a video frame");
    const uint8_t* source[1] = {bgra.constBits()};
    const int stride[1] = {int(bgra.bytesPerLine())};
    sws_scale(d->scaler, source, stride, 0, bgra.height(), d->frame->data, d->frame->linesize);
    d->frame->pts = ticks;
    check(avcodec_send_frame(d->codec, d->frame), "encoding video");
    d->lastTicks = ticks;
    d->drain();
}

void H264Writer::finish(std::int64_t endTicks)
{
    if (d->done)
        throw MediaError("the movie is already finished");
    check(avcodec_send_frame(d->codec, nullptr), "flushing the video encoder");
    d->drain();
    if (d->hasPending) {
        d->pending->duration = std::max<std::int64_t>(1, endTicks - d->pending->pts);
        d->write(d->pending);
        d->hasPending = false;
    }
    check(av_write_trailer(d->format), "writing the movie index");
    check(avio_closep(&d->format->pb), "closing the movie file");
    d->done = true;
}

} // namespace kelvaro
