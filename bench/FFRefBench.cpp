// The reference side of the in-process benchmarks: the same work as our
// benchmark programs, done straight through libavformat, libavcodec and
// libswscale on one thread and timed inside the process, so that neither
// side pays for a process start-up (loading the FFmpeg libraries alone takes
// tens of milliseconds). Prints the best wall time of several passes in
// milliseconds; every pass opens the file afresh, as ours do.
//   ffref_bench demux FILE.avi [PASSES]          every packet of every stream
//   ffref_bench decode FILE.avi [PASSES]         every video frame decoded
//   ffref_bench reencode FILE.avi [PASSES]       right half cropped, MJPEG at q1
//   ffref_bench scale FILE.avi [PASSES] [WxH]    decoded, bicubic to WxH BGRA
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

enum class Mode { Demux, Decode, Reencode, Scale };

struct Pass {
  int packets = 0;
  int frames = 0;
  uint64_t bytes = 0;  // packet bytes read (demux) or written (re-encode)
  bool ok = false;
};

// Owns what one pass opened; everything is freed whichever way it ends.
struct Resources {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVCodecContext* enc = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVPacket* out = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* view = av_frame_alloc();
  uint8_t* rgb[4] = {};
  int rgbStride[4] = {};

  ~Resources() {
    av_freep(&rgb[0]);
    sws_freeContext(sws);
    av_frame_free(&view);
    av_frame_free(&frame);
    av_packet_free(&out);
    av_packet_free(&pkt);
    avcodec_free_context(&enc);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

bool OpenEncoder(Resources& r, int width, int height, AVPixelFormat format) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec || !(r.enc = avcodec_alloc_context3(codec))) return false;
  r.enc->width = width;
  r.enc->height = height;
  r.enc->pix_fmt = format;
  r.enc->time_base = AVRational{1, 30};
  r.enc->flags |= AV_CODEC_FLAG_QSCALE;
  r.enc->global_quality = FF_QP2LAMBDA;  // quantiser 1; without qmin 1 it would be raised to 2
  r.enc->qmin = 1;
  r.enc->thread_count = 1;
  // Standard tables, as our encoder writes; the command-line tool's default
  // ("optimal") spends a second pass over every picture.
  av_opt_set(r.enc->priv_data, "huffman", "default", 0);
  return avcodec_open2(r.enc, codec, nullptr) == 0;
}

// The right half of `in` as a view on its planes, as a crop filter makes it.
bool RightHalf(const AVFrame* in, AVFrame* view) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format));
  if (!d || (d->flags & AV_PIX_FMT_FLAG_PAL) || av_frame_ref(view, in) != 0) return false;
  const int left = in->width / 2 & ~((1 << d->log2_chroma_w) - 1);
  int offset[4] = {-1, -1, -1, -1};
  for (int c = 0; c < d->nb_components; ++c) {
    const int shift = (c == 1 || c == 2) ? d->log2_chroma_w : 0;
    if (offset[d->comp[c].plane] < 0) offset[d->comp[c].plane] = (left >> shift) * d->comp[c].step;
  }
  for (int p = 0; p < 4; ++p)
    if (view->data[p] && offset[p] > 0) view->data[p] += offset[p];
  view->width = in->width - left;
  return true;
}

Pass RunPass(Mode mode, const std::string& path, int outW, int outH) {
  Pass pass;
  Resources r;
  if (!r.pkt || !r.out || !r.frame || !r.view) return pass;
  if (avformat_open_input(&r.fmt, path.c_str(), nullptr, nullptr) != 0) {
    std::fprintf(stderr, "%s: cannot open\n", path.c_str());
    return pass;
  }
  int video = -1;
  if (mode != Mode::Demux) {
    const AVCodec* codec = nullptr;
    video = av_find_best_stream(r.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video < 0 || !codec || !(r.dec = avcodec_alloc_context3(codec)) ||
        avcodec_parameters_to_context(r.dec, r.fmt->streams[video]->codecpar) < 0)
      return pass;
    r.dec->thread_count = 1;
    if (avcodec_open2(r.dec, codec, nullptr) != 0) return pass;
  }

  // Takes one decoded picture through the mode's work.
  auto work = [&]() -> bool {
    ++pass.frames;
    if (mode == Mode::Reencode) {
      av_frame_unref(r.view);
      if (!RightHalf(r.frame, r.view)) return false;
      if (!r.enc && !OpenEncoder(r, r.view->width, r.view->height, static_cast<AVPixelFormat>(r.view->format)))
        return false;
      r.view->pict_type = AV_PICTURE_TYPE_I;
      r.view->quality = FF_QP2LAMBDA;
      r.view->pts = pass.frames;
      if (avcodec_send_frame(r.enc, r.view) != 0) return false;
      while (avcodec_receive_packet(r.enc, r.out) == 0) {
        pass.bytes += r.out->size;
        av_packet_unref(r.out);
      }
    } else if (mode == Mode::Scale) {
      if (!r.sws) {
        r.sws = sws_getContext(r.frame->width, r.frame->height, static_cast<AVPixelFormat>(r.frame->format), outW,
                               outH, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!r.sws || av_image_alloc(r.rgb, r.rgbStride, outW, outH, AV_PIX_FMT_BGRA, 32) < 0) return false;
      }
      if (sws_scale(r.sws, r.frame->data, r.frame->linesize, 0, r.frame->height, r.rgb, r.rgbStride) != outH)
        return false;
    }
    return true;
  };

  for (int rc; (rc = av_read_frame(r.fmt, r.pkt)) >= 0;) {
    ++pass.packets;
    if (mode == Mode::Demux) pass.bytes += r.pkt->size;
    const bool mine = mode != Mode::Demux && r.pkt->stream_index == video;
    const int sent = mine ? avcodec_send_packet(r.dec, r.pkt) : 0;
    av_packet_unref(r.pkt);
    if (sent != 0) return pass;
    while (mine && avcodec_receive_frame(r.dec, r.frame) == 0) {
      const bool ok = work();
      av_frame_unref(r.frame);
      if (!ok) return pass;
    }
  }
  pass.ok = mode == Mode::Demux ? pass.packets > 0 : pass.frames > 0;
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  const char* modes[] = {"demux", "decode", "reencode", "scale"};
  int m = -1;
  for (int i = 0; argc >= 3 && i < 4; ++i)
    if (std::strcmp(argv[1], modes[i]) == 0) m = i;
  if (m < 0) {
    std::fprintf(stderr, "usage: ffref_bench demux|decode|reencode|scale FILE.avi [PASSES] [WIDTHxHEIGHT]\n");
    return 2;
  }
  const Mode mode = static_cast<Mode>(m);
  const std::string path = argv[2];
  const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  int outW = 848, outH = 480;
  if (argc > 4 && (std::sscanf(argv[4], "%dx%d", &outW, &outH) != 2 || outW < 1 || outH < 1)) {
    std::fprintf(stderr, "bad size: %s\n", argv[4]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  double best = 1e300;
  Pass last;
  for (int p = 0; p < passes; ++p) {
    const auto t0 = std::chrono::steady_clock::now();
    last = RunPass(mode, path, outW, outH);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!last.ok) {
      std::fprintf(stderr, "%s: %s failed after %d frames\n", path.c_str(), argv[1], last.frames);
      return 1;
    }
    if (ms < best) best = ms;
  }
  std::fprintf(stderr, "%s %s: %d packets, %d frames, %.1f MB, best %.1f ms\n", path.c_str(), argv[1], last.packets,
               last.frames, last.bytes / 1e6, best);
  std::printf("%.3f\n", best);
  return 0;
}
