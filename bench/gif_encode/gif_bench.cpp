// A 12-second GIF recording: 96 frames of 959×479 at 8 fps, encoded on 2 cores (goal: at most
// 3 s). Reference in the same run: FFmpeg's palettegen/paletteuse filters with its GIF encoder
// and muxer on the same frames and threads, once with their defaults and once with the
// settings FFmpeg's documentation suggests for small files (per-frame statistics, Bayer
// dithering, changed rectangles only). Sizes and PSNR (all frames decoded and composed by Qt's
// GIF reader, against the source frames) are printed for each.

#include "capture/media/gifencoder.h"
#include "platform/gifwriter.h"

#include "cores.h"
#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <stdexcept>

using namespace kelvaro;

namespace {

// W and H also set up FFmpeg's source and encoder and bound the PSNR loops, so every frame must
// have exactly this size.
constexpr int W = 959, H = 479, count = 96;

// A screen recording: a desktop with a scrolled document pane, a window whose colour changes
// and a pointer crossing the screen.
const std::vector<TimedImage>& frames()
{
    // Built once, on the first call, so both encoders and the PSNR work on the very same pictures.
    static const std::vector<TimedImage> list = [] {
        // The desktop is drawn at twice the size and smoothed down to 959×863. The 384 rows beyond
        // the frame height are room for scrolling: the last frame reads rows 440 to 739.
        const QImage desktop = bench::screenshotLikeImage(2 * W, 2 * H + 2 * 4 * count)
                                   .scaled(W, H + 4 * count, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::vector<TimedImage> out;
        for (int i = 0; i < count; ++i) {
            // A copy of its own, so that painting on the frame leaves the desktop clean for the
            // next one.
            QImage frame = desktop.copy(0, 0, W, H);
            QPainter painter(&frame);
            painter.drawImage(QPoint(300, 60), desktop, QRect(300, 60 + 4 * i, 420, 300));
            // The hue moves 7 degrees a frame and wraps at 360: frame 52 gives 364, so 4.
            painter.fillRect(760, 300, 160, 120, QColor::fromHsv((i * 7) % 360, 160, 230));
            painter.setBrush(Qt::black);
            // The pointer runs from (40, 420) to (895, 135), inside the frame all the way.
            painter.drawEllipse(QPointF(40 + i * 9.0, 420 - i * 3.0), 6, 6);
            painter.end();
            out.push_back({frame, i / 8.0});
        }
        return out;
    }();
    return list;
}

void BM_GIFEncoder(benchmark::State& state)
{
    std::vector<gifwriter::Frame> input;
    // The same call with the same 12 is made in ffmpegGif, so both files carry the same timing.
    // The input is put together before the loop and is not timed.
    const auto delays = GIFEncoder::delays(
        [] {
            std::vector<double> t;
            for (const auto& f : frames())
                t.push_back(f.time);
            return t;
        }(),
        12);
    for (std::size_t i = 0; i < frames().size(); ++i)
        input.push_back({frames()[i].image, delays[i]});
    for (auto _ : state) {
        // The 2 is kept equal to nb_threads of the FFmpeg graph, for a fair comparison.
        const QByteArray gif = gifwriter::encode(input, 2);
        state.counters["bytes"] = double(gif.size());
    }
}
// Wall time is measured because the default, the main thread's processor time, would leave out
// work done on other threads.
BENCHMARK(BM_GIFEncoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// FFmpeg reports errors as negative codes; zero and positive results pass. The text names the step
// that failed.
void check(int code, const char* what)
{
    if (code < 0)
        throw std::runtime_error(what);
}

// The muxer's write callback: opaque is the QByteArray that collects the file. Returning the full
// size says that all bytes were taken.
int appendPacket(void* opaque, uint8_t* data, int size)
{
    static_cast<QByteArray*>(opaque)->append(reinterpret_cast<const char*>(data), size);
    return size;
}

// FFmpeg's way: palettegen over all frames, paletteuse, the GIF encoder and muxer, 2 threads.
QByteArray ffmpegGif(const char* filters)
{
    AVFilterGraph* graph = avfilter_graph_alloc();
    // Has to be set before the first filter is added to the graph.
    graph->nb_threads = 2;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    char args[256];
    // The source's time base of 1/100 lets the delays, in hundredths of a second, serve as
    // timestamps directly. BGRA is the byte order of Qt's 32-bit pixels on a little-endian
    // machine.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/100:pixel_aspect=1/1", W, H,
                  int(AV_PIX_FMT_BGRA));
    check(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph),
          "buffer");
    check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       graph),
          "buffersink");
    // The two lists are named from the outside: outputs is the open end of our source, which feeds
    // the chain's unlabelled input "in", and inputs is the sink that takes its "out". The names
    // are duplicated because avfilter_inout_free frees them.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    // Parsing may change both lists, so they are passed by address and whatever is left is freed
    // afterwards.
    check(avfilter_graph_parse_ptr(graph, filters, &inputs, &outputs, nullptr), "graph");
    check(avfilter_graph_config(graph, nullptr), "config");
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);

    const AVCodec* gifCodec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    AVCodecContext* codec = avcodec_alloc_context3(gifCodec);
    codec->width = W;
    codec->height = H;
    // paletteuse delivers frames with a palette, so the encoder is opened for that format.
    codec->pix_fmt = AV_PIX_FMT_PAL8;
    codec->time_base = {1, 100};
    check(avcodec_open2(codec, gifCodec, nullptr), "gif encoder");

    QByteArray out;
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "gif", nullptr), "gif muxer");
    const int ioSize = 1 << 16;
    // The buffer comes from av_malloc because the I/O context may replace it; that is why the
    // cleanup frees format->pb->buffer and not a pointer kept here. No seek function is given, so
    // the file is written strictly from front to back.
    format->pb = avio_alloc_context(static_cast<unsigned char*>(av_malloc(ioSize)), ioSize, 1, &out, nullptr,
                                    appendPacket, nullptr);
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->time_base = {1, 100};
    avcodec_parameters_from_context(stream->codecpar, codec);
    check(avformat_write_header(format, nullptr), "header");

    AVPacket* packet = av_packet_alloc();
    // Stops at any nonzero result, be it that the encoder wants more frames or that it is
    // finished. Receiving clears the packet first, so one packet serves for all.
    auto drainEncoder = [&] {
        while (avcodec_receive_packet(codec, packet) == 0) {
            // avformat_write_header may have changed the stream's time base, so timestamps are
            // converted even though both were set to 1/100.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = 0;
            check(av_write_frame(format, packet), "write");
        }
    };
    AVFrame* filtered = av_frame_alloc();
    // Passes on every frame the graph has ready. palettegen gives out its palette only at the end
    // of its input, so the calls in the push loop find nothing and the real work comes after the
    // closing null frame.
    auto drainGraph = [&] {
        while (av_buffersink_get_frame(sink, filtered) >= 0) {
            check(avcodec_send_frame(codec, filtered), "encode");
            av_frame_unref(filtered);
            drainEncoder();
        }
    };
    AVFrame* frame = av_frame_alloc();
    const auto delays = GIFEncoder::delays(
        [] {
            std::vector<double> t;
            for (const auto& f : frames())
                t.push_back(f.time);
            return t;
        }(),
        12);
    std::int64_t pts = 0;
    for (std::size_t i = 0; i < frames().size(); ++i) {
        const QImage& image = frames()[i].image;
        // av_frame_unref wipes these fields in every round, and av_frame_get_buffer needs them to
        // know how much to allocate.
        frame->format = AV_PIX_FMT_BGRA;
        frame->width = W;
        frame->height = H;
        check(av_frame_get_buffer(frame, 0), "frame");
        // Copied row by row, since FFmpeg's rows may be padded beyond the 3836 bytes of 959
        // pixels.
        for (int y = 0; y < H; ++y)
            std::memcpy(frame->data[0] + y * frame->linesize[0], image.constScanLine(y), std::size_t(W) * 4);
        // Each frame starts where the delays before it end: delays of 12 and 13 would give the
        // timestamps 0, 12 and 25.
        frame->pts = pts;
        frame->pkt_duration = delays[i];
        pts += delays[i];
        check(av_buffersrc_add_frame(source, frame), "push");
        av_frame_unref(frame);
        drainGraph();
    }
    // A null frame marks the end of the input. The order from here matters: first the graph is
    // emptied, then the encoder, and only then is the trailer written.
    check(av_buffersrc_add_frame(source, nullptr), "end");
    drainGraph();
    avcodec_send_frame(codec, nullptr);
    drainEncoder();
    av_write_trailer(format);
    // Moves what is still in the I/O buffer into out, which would otherwise lack its end.
    avio_flush(format->pb);

    av_frame_free(&frame);
    av_frame_free(&filtered);
    av_packet_free(&packet);
    // avformat_free_context does not free an I/O context supplied by the caller, so the buffer and
    // the context go first, while format still points to them.
    av_freep(&format->pb->buffer);
    avio_context_free(&format->pb);
    avformat_free_context(format);
    avcodec_free_context(&codec);
    avfilter_graph_free(&graph);
    return out;
}

// split feeds the frames twice: one copy goes to palettegen for a single palette over the whole
// clip, the other waits in paletteuse for that palette.
const char* const ffmpegDefaults = "split[a][b];[a]palettegen[p];[b][p]paletteuse";
const char* const ffmpegSmall = "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:"
                                "bayer_scale=5:diff_mode=rectangle";

void BM_Reference_FFmpegPaletteDefaults(benchmark::State& state)
{
    // The whole call is timed: setting up the graph, copying the frames in, encoding and muxing.
    for (auto _ : state)
        state.counters["bytes"] = double(ffmpegGif(ffmpegDefaults).size());
}
BENCHMARK(BM_Reference_FFmpegPaletteDefaults)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Reference_FFmpegPaletteSmall(benchmark::State& state)
{
    for (auto _ : state)
        state.counters["bytes"] = double(ffmpegGif(ffmpegSmall).size());
}
BENCHMARK(BM_Reference_FFmpegPaletteSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// PSNR over every frame as a viewer shows it (Qt's reader composes each frame over the last).
double psnr(const QByteArray& gif)
{
    QBuffer buffer;
    buffer.setData(gif);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    double squared = 0;
    std::int64_t samples = 0;
    for (const TimedImage& source : frames()) {
        // A failed read, or a file with fewer pictures than there are source frames, gives a null
        // image whose size does not match, and the result is 0 dB.
        const QImage shown = reader.read().convertToFormat(QImage::Format_RGB32);
        if (shown.size() != source.image.size())
            return 0;
        for (int y = 0; y < H; ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(source.image.constScanLine(y));
            for (int x = 0; x < W; ++x) {
                // Red, green and blue count as separate samples, about 132 million over all
                // frames.
                const int dr = qRed(a[x]) - qRed(b[x]), dg = qGreen(a[x]) - qGreen(b[x]),
                          db = qBlue(a[x]) - qBlue(b[x]);
                squared += dr * dr + dg * dg + db * db;
                samples += 3;
            }
        }
    }
    // The peak value squared over the mean squared error, in decibels: an error of 65.025 gives a
    // ratio of 1000, so 30 dB. A file without any difference divides by zero and gives infinity.
    return 10 * std::log10(255.0 * 255.0 / (squared / double(samples)));
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first, before Qt or an encoder starts any threads.
    const int cores = bench::limitToCores(2, argv);
    return bench::runWithGui(
        argc, argv,
        [cores] {
            // Builds the frames ahead of the benchmarks, so the first one does not pay for it.
            frames();
            std::printf("%d processors; %d frames of %dx%d\n", cores, count, W, H);
        },
        [](const bench::RatioReporter& reporter) {
            reporter.printRatio("GIF 96 frames 959x479", "BM_GIFEncoder",
                                "BM_Reference_FFmpegPaletteDefaults", "at most 3000 ms");
            reporter.printRatio("GIF 96 frames 959x479", "BM_GIFEncoder", "BM_Reference_FFmpegPaletteSmall",
                                "at most 3000 ms");
            // Encoded once more outside the timing, because the benchmarks keep only the byte
            // counts and the PSNR needs the files themselves.
            const QByteArray ours = GIFEncoder::encode(frames(), 12).data;
            const QByteArray defaults = ffmpegGif(ffmpegDefaults);
            const QByteArray small = ffmpegGif(ffmpegSmall);
            std::printf("GIF size and PSNR: ours (libimagequant + cgif) %lld bytes, %.2f dB; FFmpeg defaults "
                        "%lld bytes, %.2f dB; FFmpeg small-file settings %lld bytes, %.2f dB\n",
                        (long long)ours.size(), psnr(ours), (long long)defaults.size(), psnr(defaults),
                        (long long)small.size(), psnr(small));
        });
}
