// Gzip data unpacked as they come: packed bytes in, unpacked bytes out, in
// pieces of any size, one member at a time. The gzip wrapper (the header,
// the CRC-32 and length of the trailer) is read and checked here whatever
// inflates the deflate data between, so that every build tells a damaged
// wrapper in the same words: ISA-L's inflate where the build found it (over
// twice zlib's speed on a text dump), zlib's otherwise.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

class GzipInflater {
 public:
  enum class Engine { Fast, Zlib };  ///< Fast is zlib too in a build without ISA-L
  enum class Step { More, MemberEnd, Failed };

  explicit GzipInflater(Engine engine = Engine::Fast);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  /// False when the library's state could not be made (out of memory): every
  /// Inflate then fails.
  bool Ready() const;
  /// True when ISA-L inflates this one's data.
  bool UsesFast() const;
  /// Whether this build has ISA-L.
  static bool HaveFast();

  /// Starts a member: the next bytes given begin its header.
  void Restart();
  /// Unpacks from in[0, inSize) into out[0, outSize); taken and made are the
  /// bytes of each used. More: go on (with neither taken nor made, it wants
  /// more input). MemberEnd: the trailer matched; the bytes after it are not
  /// taken, and Restart begins the next member. Failed: damaged data, told by
  /// Error(); it stays so until Restart.
  Step Inflate(const unsigned char* in, std::size_t inSize, std::size_t& taken, unsigned char* out,
               std::size_t outSize, std::size_t& made);
  const std::string& Error() const;

 private:
  struct State;
  std::unique_ptr<State> State_;
};
