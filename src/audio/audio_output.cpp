#include "audio/audio_output.h"

#include "core/log.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>

namespace flink {

namespace {

// ALSA reports a missing card on stderr by itself, several lines before SDL's error comes
// back. While the device opens, those reports are dropped, so a failure stays one line. Holding
// the library open keeps it loaded (and the handler valid) whatever SDL loads and unloads.
class QuietAlsa {
 public:
  QuietAlsa() {
    _lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (_lib) _set = reinterpret_cast<SetHandler>(dlsym(_lib, "snd_lib_error_set_handler"));
    if (_set) _set(&ignore);
  }
  ~QuietAlsa() {
    if (_set) _set(nullptr);  // the library's own reporting again
    if (_lib) dlclose(_lib);
  }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  static void ignore(const char*, int, const char*, int, const char*, ...) {}
  void* _lib = nullptr;
  SetHandler _set = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(float volume) {
  QuietAlsa quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_line(strfmt("[audio] no sound: %s", SDL_GetError()));
    return nullptr;
  }
  std::unique_ptr<AudioOutput> out(new AudioOutput());
  SDL_AudioSpec want{};
  want.freq = WANT_RATE;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = WANT_FRAMES;
  want.callback = &AudioOutput::_fill;
  want.userdata = out.get();
  SDL_AudioSpec have{};
  // SDL converts to the device's own format and channels; only the rate is taken as it comes.
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (dev == 0) {
    log_line(strfmt("[audio] no sound: %s", SDL_GetError()));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // The device starts paused, so the callback cannot run before the mixer exists.
  out->_mixer = std::make_unique<AudioMixer>(have.freq);
  out->_mixer->set_master(volume);
  out->_device = dev;
  SDL_PauseAudioDevice(dev, 0);
  return out;
}

AudioOutput::~AudioOutput() {
  if (_device) {
    SDL_CloseAudioDevice(_device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void AudioOutput::_fill(void* self, unsigned char* stream, int len) {
  auto* out = static_cast<AudioOutput*>(self);
  const int frames = len / static_cast<int>(2 * sizeof(float));
  if (!out || !out->_mixer) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  out->_mixer->render(reinterpret_cast<float*>(stream), frames);
}

}  // namespace flink
