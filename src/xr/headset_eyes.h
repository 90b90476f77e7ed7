// Drawing into the headset's swapchain images: one framebuffer with a depth buffer of the
// eye's size, to which each eye's image is attached in turn, and the copy of the left eye into
// the desktop window, which mirrors what the player sees. Needs the GL context current.
#pragma once

namespace flink {

class HeadsetEyes {
 public:
  HeadsetEyes();
  ~HeadsetEyes();
  HeadsetEyes(const HeadsetEyes&) = delete;
  HeadsetEyes& operator=(const HeadsetEyes&) = delete;

  // Makes `texture` (an eye's swapchain image, width x height) the drawing target; false
  // when the framebuffer cannot be completed.
  bool bind(unsigned texture, int width, int height);
  // Copies the bound eye image into the window's back buffer, kept in proportion.
  void mirror_to_window(int eye_width, int eye_height, int window_width, int window_height);
  // Back to the window's own framebuffer.
  void unbind();

 private:
  unsigned _fbo = 0;
  unsigned _depth = 0;
  int _depth_w = 0, _depth_h = 0;
};

}  // namespace flink
