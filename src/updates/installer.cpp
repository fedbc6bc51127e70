// From verified update bytes to a running installer: the kind of the bytes,
// the ".run" entry of a ZIP archive, and the detached start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "platform/platform.hpp"
#include "updates/updater_internal.hpp"

namespace updates {
namespace {

enum class Kind { Executable, Zip, Unknown };

// Decides by the leading bytes alone, so a file name or a declared type plays no part. Bytes
// shorter than a prefix simply do not match it, and empty input ends as Unknown.
Kind kind_of(std::string_view b) {
  if (b.starts_with("#!") || b.starts_with("\x7f"
                                           "ELF"))
    return Kind::Executable;
  // An archive without entries begins with its end record, PK 05 06. It passes here and is turned
  // down later by program_from_zip, which finds no program in it.
  if (b.starts_with("PK\x03\x04") || b.starts_with("PK\x05\x06") || b.starts_with("PK\x07\x08") ||
      b.starts_with("PK00PK\x03\x04"))
    return Kind::Zip;
  return Kind::Unknown;
}

// Names that would land outside the folder they are unpacked into.
bool unsafe_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  // Any first character before the colon counts, not just a letter, so "C:x" and "1:x" are both
  // refused.
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t i = 0;
  // Walks the parts between separators of either kind. For "a/../b" the parts are "a" and then
  // "..", which ends the search; "a..b" is one part and passes. The bound includes name.size() so
  // that an empty last part, as in "a/", is a valid substr position.
  while (i <= name.size()) {
    std::size_t end = name.find_first_of("/\\", i);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(i, end - i) == "..") return true;
    i = end + 1;
  }
  return false;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Copies the message before zip_error_fini releases the error that owns it. The error must not be
// used afterwards, so each failing path calls this once.
std::string zip_text(zip_error_t* error) {
  std::string out = zip_error_strerror(error);
  zip_error_fini(error);
  return out;
}

// Returns the content of the first ".run" file, but only after every entry has been checked and
// read. The archive reads straight from bytes, which libzip neither copies nor frees here, so
// bytes must stay unchanged until the archive is closed.
Result<std::string> program_from_zip(const std::string& bytes, std::size_t cap) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return std::unexpected(zip_text(&error));
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // A failed open leaves the source with the caller. After a successful open the archive owns
    // it, and freeing it here as well would release it twice.
    zip_source_free(source);
    return std::unexpected(zip_text(&error));
  }
  zip_error_fini(&error);

  std::optional<std::string> chosen;
  // Counts the bytes that really come out of all files together, not the sizes the archive
  // declares. With a cap of 4096, two files of 3000 bytes fail at the second one; exactly 4096
  // bytes pass.
  std::size_t unpacked = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return std::unexpected(std::string(zip_strerror(archive.get())));
    std::string name = raw_name;
    if (unsafe_name(name)) return std::unexpected(fmt::format("invalid archive entry: {}", name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) != 0)
      return std::unexpected(std::string(zip_strerror(archive.get())));
    const bool folder = name.ends_with('/');
    if (opsys == ZIP_OPSYS_UNIX) {
      // The Unix mode sits in the upper 16 bits. A mode of 0100644 leaves S_IFREG after the mask
      // and passes, while a symbolic link's 0120777 leaves S_IFLNK and fails the whole archive.
      const mode_t type = (attributes >> 16) & S_IFMT;
      // No type bits is how some writers mark a plain file.
      if (type != 0 && !S_ISREG(type) && !(folder && S_ISDIR(type)))
        return std::unexpected(fmt::format("invalid archive entry: {}", name));
    }
    if (folder) continue;

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) return std::unexpected(std::string(zip_strerror(archive.get())));
    // Later ".run" files are still read to the end and counted against the cap, but their content
    // is dropped.
    const bool wanted = !chosen && name.ends_with(".run");
    std::string content;
    char buffer[65536];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
      if (n == 0) break;
      unpacked += static_cast<std::size_t>(n);
      if (unpacked > cap) return std::unexpected(size_limit_text(cap));
      if (wanted) content.append(buffer, static_cast<std::size_t>(n));
    }
    if (wanted) chosen = std::move(content);
  }
  if (!chosen) return std::unexpected(std::string("binary for the current target not found in the archive"));
  return std::move(*chosen);
}

}  // namespace

std::string size_limit_text(std::size_t cap) { return fmt::format("Download exceeds the size limit of {} bytes", cap); }

// The cap limits what an archive unpacks to; an executable is returned as it came.
Result<std::string> installer_program(std::string bytes, std::size_t cap) {
  switch (kind_of(bytes)) {
    case Kind::Executable: return bytes;
    case Kind::Zip: return program_from_zip(bytes, cap);
    case Kind::Unknown: break;
  }
  return std::unexpected(std::string("invalid updater binary format"));
}

Result<std::filesystem::path> start_installer(const std::filesystem::path& temp, std::string_view program,
                                              std::span<const std::string> args) {
  // mkdtemp writes the final name over the X characters, so this has to be a mutable string, and
  // from then on it holds the real path that fail removes.
  std::string folder = (temp / "moravend-update-XXXXXX").string();
  if (!::mkdtemp(folder.data()))
    return std::unexpected(
        fmt::format("cannot create a folder in {}: {}", temp.string(), std::system_category().message(errno)));
  // A start that fails leaves nothing in the temp folder: the next attempt
  // makes a folder of its own, and an installer copy can be hundreds of megabytes.
  auto fail = [&folder](std::string text) -> Result<std::filesystem::path> {
    platform::remove_folder_tree(folder);
    return std::unexpected(std::move(text));
  };
  const std::filesystem::path file = std::filesystem::path(folder) / "moravend-installer.run";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return fail(fmt::format("cannot create {}: {}", file.string(), std::system_category().message(errno)));
  std::error_code written = platform::write_all(fd, program);
  // The mode given to open is reduced by the umask; with 0177 the file would end up as 0600 and
  // could not be executed. fchmod sets the mode regardless of it.
  if (!written && ::fchmod(fd, 0700) != 0) written = std::error_code(errno, std::generic_category());
  // The descriptor is closed even after a failed write, and before the start, because Linux
  // refuses to execute a file that is open for writing. If both steps fail, the write error is the
  // one reported.
  std::error_code closed = platform::close_checked(fd);
  if (written || closed)
    return fail(fmt::format("cannot write {}: {}", file.string(), platform::error_text(written ? written : closed)));

  std::vector<std::string> arguments = {"/P", "/R", "/UPDATE", "/ARGS"};
  arguments.insert(arguments.end(), args.begin(), args.end());
  // Its own session: the installer outlives us.
  if (auto started = platform::start_program({file.string(), std::move(arguments), true}); !started)
    return fail(fmt::format("the installer could not be started: {}", started.error().message()));
  // The folder stays after a successful start, since the installer runs from it.
  return file;
}

}  // namespace updates
