// FileLoader: answers "/images/" requests with the image files themselves.
//
//   /images/<relative path>          (the path, already percent-decoded)
//   /images/?img=<relative path>     (a non-empty "img" wins over the path)
//
// No name: 404 "404 page not found". A name that does not survive percent-decoding,
// contains "..", or leads outside the image folder (also through a symbolic link):
// 400 "Invalid filename". A missing file: 404 "Image not found". Otherwise the file,
// with "Cache-Control: public, max-age=31536000, immutable", conditional and range
// requests. Reads the folder on every request (a move may change it); otherwise
// stateless; safe from any number of threads.
#pragma once

#include <memory>

#include "config/image_folder.h"
#include "shell/http_types.h"

namespace brishka::server {

class FileLoader {
 public:
  explicit FileLoader(std::shared_ptr<const config::ImageFolder> folder)
      : folder_(std::move(folder)) {}

  void ServeHTTP(const shell::HttpRequest& req, shell::HttpResponse& res) const;

 private:
  std::shared_ptr<const config::ImageFolder> folder_;
};

}  // namespace brishka::server
