// The file that names a running server's process, for supervisors that find the server by it.
#pragma once

#include <string>

namespace mxserve {

class TPidFile {
 public:
  // Writes this process's id and a line feed to `path`, made with mode 0644 or emptied first.
  // A symbolic link in the place of the file is not followed. Fails (std::runtime_error naming
  // the file and the system's reason) when the file cannot be written.
  explicit TPidFile(std::string path);
  // Removes the file, unless another process has written its own id there meanwhile.
  ~TPidFile();
  TPidFile(const TPidFile&) = delete;
  TPidFile& operator=(const TPidFile&) = delete;

 private:
  std::string FPath;
  std::string FText;
};

}  // namespace mxserve
