// flink-dev sounds DIR: renders every sound of the yard through the game's mixer, 1 m in front of
// the listener, into DIR/<name>.wav (16-bit stereo; loops play for two seconds), and prints
// each one's peak and loudness, so sounds can be heard and levelled without a sound card.
#include "dev_command.h"

#include "audio/audio_mixer.h"
#include "core/log.h"
#include "core/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}

std::string wav_bytes(const std::vector<float>& stereo, int rate) {
  std::string s = "RIFF";
  const uint32_t data = static_cast<uint32_t>(stereo.size() * 2);
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, 2);
  put32(s, static_cast<uint32_t>(rate));
  put32(s, static_cast<uint32_t>(rate) * 4);
  put16(s, 4);
  put16(s, 16);
  s += "data";
  put32(s, data);
  for (float x : stereo) put16(s, static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f))));
  return s;
}

int run_sounds(const std::vector<std::string>& args) {
  using namespace flink;
  if (args.size() != 1) {
    log_line("usage: flink-dev sounds DIR");
    return 2;
  }
  const std::string dir = args[0];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  constexpr int RATE = 48000;
  for (int k = 0; k < static_cast<int>(Sfx::COUNT); ++k) {
    const Sfx sfx = static_cast<Sfx>(k);
    const SfxInfo& info = sfx_info(sfx);
    AudioMixer mixer(RATE);
    const glm::vec3 ahead(0.0f, 0.0f, -1.0f);
    const bool loop = sfx_is_loop(sfx);
    const float seconds = loop ? 2.0f : info.duration_s + 0.05f;
    const int frames = static_cast<int>(seconds * RATE);
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    // Loops are refreshed as the game does, once per 60 Hz frame.
    const int step = loop ? RATE / 60 : frames;
    for (int done = 0; done < frames; done += step) {
      if (loop) {
        const float p1 = sfx == Sfx::WING_BUZZ ? 12.0f : sfx == Sfx::BUG_HUM ? 230.0f : 0.0f;
        mixer.loop(1, sfx, ahead, 1.0f, p1, 1.0f);
      } else if (done == 0) {
        if (sfx == Sfx::HEARTBEAT || sfx >= Sfx::COUNTDOWN_BEEP) mixer.play_2d(sfx);
        else mixer.play(sfx, ahead);
      }
      mixer.render(out.data() + 2 * done, std::min(step, frames - done));
    }
    double peak = 0.0, sum = 0.0;
    for (float x : out) {
      peak = std::max(peak, static_cast<double>(std::fabs(x)));
      sum += static_cast<double>(x) * x;
    }
    const double rms = std::sqrt(sum / std::max<size_t>(out.size(), 1));
    const std::string path = dir + "/" + info.name + ".wav";
    if (!write_file_atomic(path, wav_bytes(out, RATE))) {
      log_line("[audio] could not write " + path);
      return 1;
    }
    log_line(strfmt("%-15s peak %.2f  rms %.3f  %s", info.name, peak, rms, path.c_str()));
  }
  return 0;
}

const flink::dev::DevCommand reg("sounds", "render every sound of the yard into DIR as .wav files", &run_sounds);

}  // namespace
