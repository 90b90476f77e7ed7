/*
 * Uploads images to GL textures and keeps one per image address, with a weak reference that tells
 * whether the image still lives. get() fills the map on demand and collect() removes entries whose
 * image is gone. Uploads and deletions, the destructor's included, need the GL context current.
 */
#include "render/texture_cache.h"

namespace flink {

GLuint upload_texture(const Image& img) {
  // The size_t cast keeps the product out of int arithmetic; a 2 by 2 image needs 16 bytes.
  if (img.empty() || img.rgba.size() < static_cast<size_t>(img.width) * img.height * 4) return 0;
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return t;
}

TextureCache::~TextureCache() {
  for (auto& [k, e] : _entries)
    if (e.tex) glDeleteTextures(1, &e.tex);
}

GLuint TextureCache::get(const std::shared_ptr<const Image>& image) {
  if (!image) return 0;
  auto it = _entries.find(image.get());
  if (it != _entries.end()) {
    // A new image can reuse a freed one's address, so a matching key alone does not prove a hit.
    if (it->second.owner.lock() == image) return it->second.tex;
    if (it->second.tex) glDeleteTextures(1, &it->second.tex);
    _entries.erase(it);
  }
  // A failed upload is stored as 0 too, so it is not retried while the image lives.
  Entry e{image, upload_texture(*image)};
  _entries.emplace(image.get(), e);
  return e.tex;
}

void TextureCache::collect() {
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (it->second.owner.expired()) {
      if (it->second.tex) glDeleteTextures(1, &it->second.tex);
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace flink
