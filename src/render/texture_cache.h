// Images uploaded as mipmapped RGBA8 textures, cached by image and dropped once it is freed.
#pragma once

#include "engine/mesh.h"

#include <epoxy/gl.h>

#include <map>
#include <memory>

namespace flink {

class TextureCache {
 public:
  ~TextureCache();
  // The texture of `image`, uploading it if needed; 0 for a missing or empty image.
  GLuint get(const std::shared_ptr<const Image>& image);
  void collect();

 private:
  struct Entry {
    std::weak_ptr<const Image> owner;
    GLuint tex = 0;
  };
  std::map<const Image*, Entry> _entries;
};

// A texture from an image (RGBA8, mipmapped, repeating). 0 when the image is empty or malformed.
GLuint upload_texture(const Image& image);

}  // namespace flink
