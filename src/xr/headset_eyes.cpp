/*
 * Owns one framebuffer and one depth buffer that serve both eyes in turn. A frame binds an eye's
 * texture, draws, optionally mirrors while that texture is still attached, then unbinds.
 */
#include "xr/headset_eyes.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace flink {

HeadsetEyes::HeadsetEyes() { glGenFramebuffers(1, &_fbo); }

HeadsetEyes::~HeadsetEyes() {
  if (_depth) glDeleteRenderbuffers(1, &_depth);
  if (_fbo) glDeleteFramebuffers(1, &_fbo);
}

bool HeadsetEyes::bind(unsigned texture, int w, int h) {
  if (!_fbo || !texture || w <= 0 || h <= 0) return false;
  // Depth storage is reallocated only when the size changes, so alternating between equally sized
  // eyes costs nothing here.
  if (!_depth || _depth_w != w || _depth_h != h) {
    if (!_depth) glGenRenderbuffers(1, &_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, _depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    _depth_w = w;
    _depth_h = h;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    unbind();
    return false;
  }
  return true;
}

void HeadsetEyes::mirror_to_window(int ew, int eh, int ww, int wh) {
  if (ew <= 0 || eh <= 0 || ww <= 0 || wh <= 0) return;
  // The smaller ratio fits the whole image. An eye of 1024x1024 in a 1280x512 window scales by 0.5
  // to 512x512, with black bars 384 wide on either side.
  const double scale = std::min(static_cast<double>(ww) / ew, static_cast<double>(wh) / eh);
  const int dw = static_cast<int>(ew * scale), dh = static_cast<int>(eh * scale);
  const int x0 = (ww - dw) / 2, y0 = (wh - dh) / 2;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // A scissor left on would clip both the clear and the blit.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, ww, wh);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBlitFramebuffer(0, 0, ew, eh, x0, y0, x0 + dw, y0 + dh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
}

void HeadsetEyes::unbind() {
  if (_fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
    // Detached so that the framebuffer keeps no hold on a swapchain image after its use.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace flink
