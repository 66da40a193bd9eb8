/*
 * Opens a movie, picks its best video stream and gathers two kinds of facts in one pass: times,
 * key frames and reordering from the packets, B-frames and centre colours from the decoded
 * pictures. Failing to open the file or find a stream is recorded as a test failure and returns
 * the movie as filled so far, so callers should check sizes before indexing.
 */
#include "media/moviereader.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cmath>

namespace kelvaro::test {

Movie readMovie(const QString& path)
{
    Movie movie;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return movie;
    }
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        ADD_FAILURE() << "no video stream";
        return movie;
    }
    AVStream* stream = format->streams[index];
    movie.codec = stream->codecpar->codec_id;
    movie.colorSpace = stream->codecpar->color_space;
    movie.duration = stream->duration * av_q2d(stream->time_base);

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    EXPECT_EQ(avcodec_open2(codec, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes out all the frames the decoder has ready, which may be none or several for one packet.
    const auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            movie.bFrames = movie.bFrames || frame->pict_type == AV_PICTURE_TYPE_B;
            // yuv420p limited range, BT.709.
            const int x = frame->width / 2, y = frame->height / 2;
            // Black is 16 and white 235 in this range, so white gives 1.164 * 219, rounded to 255.
            const double Y = frame->data[0][y * frame->linesize[0] + x] - 16;
            // The chroma planes have half the width and height: in a 64x48 frame the centre 32, 24
            // is read at 16, 12.
            const double U = frame->data[1][y / 2 * frame->linesize[1] + x / 2] - 128;
            const double V = frame->data[2][y / 2 * frame->linesize[2] + x / 2] - 128;
            const auto clamp = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
            movie.centres.emplace_back(clamp(1.164 * Y + 1.793 * V), clamp(1.164 * Y - 0.213 * U - 0.533 * V),
                                       clamp(1.164 * Y + 2.112 * U));
        }
    };
    // Counts this stream's packets only, so a key frame's number is also its index in times.
    int number = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            movie.times.push_back(packet->pts * av_q2d(stream->time_base));
            movie.reordered = movie.reordered || packet->pts != packet->dts;
            if (packet->flags & AV_PKT_FLAG_KEY)
                movie.keyFrames.push_back(number);
            ++number;
            avcodec_send_packet(codec, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    // An empty packet marks the end and makes the decoder release frames it still holds; without
    // it the last centres could be missing.
    avcodec_send_packet(codec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return movie;
}

} // namespace kelvaro::test
