#include "readers/gzip_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "readers/members.h"

namespace {

constexpr std::size_t PackedBytes = std::size_t{1} << 18;
// Room for a few hundred of bgzip's members, inflated at once (members.h).
constexpr std::size_t SizedPackedBytes = std::size_t{1} << 22;

}  // namespace

/// Reads up to count bytes of the file at out; 0 at its end; -1 on error,
/// its errno in error.
ssize_t RawFile::Read(void* out, std::size_t count, int& error) {
  ssize_t got;
  do {
    got = Positional ? pread(Fd, out, count, static_cast<off_t>(Offset)) : read(Fd, out, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = errno;
    return -1;
  }
  if (got == 0) AtEnd = true;
  Offset += static_cast<std::uint64_t>(got);
  return got;
}

bool GzipStream::Start(RawFile& file, const unsigned char* first, std::size_t have) {
  File = &file;
  MemberEnded = false;
  PackedFailed = PackedAtEnd = false;
  PackedError.clear();
  Sized.clear();
  SizedAt = 0;
  Raw.resize(PackedBytes);
  if (Inflater == nullptr) Inflater = std::make_unique<GzipInflater>();
  if (!Inflater->Ready()) return false;
  Inflater->Restart();
  std::memcpy(Raw.data(), first, have);
  PackedNext = Raw.data();
  PackedLeft = have;
  return true;
}

std::size_t GzipStream::Produce(char* out, std::size_t room, PieceEnd& end, std::string& error,
                                std::uint64_t& consumed) {
  end = PieceEnd::More;
  std::size_t produced = 0;
  const bool more = FillPacked(out, room, produced);
  consumed = PackedOffset();
  if (!more) {
    end = PackedFailed ? PieceEnd::Failed : PieceEnd::End;
    error = PackedError;
  }
  return produced;
}

void GzipStream::FailPacked(std::string reason) {
  PackedFailed = true;
  PackedError = std::move(reason);
}

/// The offset in the file of the next packed byte the inflater has not taken.
std::uint64_t GzipStream::PackedOffset() { return File->Offset - PackedLeft; }

/// More packed bytes behind those the inflater has not taken yet; false at
/// the end of the file or on error.
bool GzipStream::MorePacked() {
  if (File->AtEnd) return false;
  if (PackedLeft > 0) std::memmove(Raw.data(), PackedNext, PackedLeft);
  int error = 0;
  const ssize_t got = File->Read(Raw.data() + PackedLeft, Raw.size() - PackedLeft, error);
  PackedNext = Raw.data();
  if (got < 0) FailPacked(std::string("read error: ") + std::strerror(error));
  if (got <= 0) return false;
  PackedLeft += static_cast<std::size_t>(got);
  return true;
}

/// After a whole member: the end of the file, or the start of another
/// member. False at the end or on a fault.
bool GzipStream::NextMember() {
  while (PackedLeft < 2 && MorePacked()) {
  }
  if (PackedFailed) return false;
  if (PackedLeft == 0) {
    PackedAtEnd = true;
    return false;
  }
  if (PackedLeft < 2 || PackedNext[0] != 0x1f || PackedNext[1] != 0x8b) {
    FailPacked("not gzip data from byte " + std::to_string(PackedOffset()) + " on, after a whole gzip member");
    return false;
  }
  Inflater->Restart();
  MemberEnded = false;
  return true;
}

/// At the start of a member: that and the members after it that say their
/// sizes, inflated at once into Sized; false where this one says none.
bool GzipStream::InflateSized() {
  while (PackedLeft < 4096 && MorePacked()) {
  }
  if (SizedMemberLength(PackedNext, PackedLeft) == 0) return false;
  if (Raw.size() < SizedPackedBytes) {
    const std::size_t at = static_cast<std::size_t>(PackedNext - Raw.data());
    Raw.resize(SizedPackedBytes);
    PackedNext = Raw.data() + at;
  }
  while (PackedLeft < Raw.size() && MorePacked()) {
  }
  Sized.clear();
  SizedAt = 0;
  const std::size_t taken = InflateSizedMembers(PackedNext, PackedLeft, Sized);
  PackedNext += taken;
  PackedLeft -= taken;
  MemberEnded = taken > 0;
  return MemberEnded;
}

/// Unpacks into out[0, room), adding to produced; false at the end or on error.
bool GzipStream::FillPacked(char* out, std::size_t room, std::size_t& produced) {
  std::size_t made = 0;
  while (made < room) {
    if (SizedAt < Sized.size()) {
      const std::size_t n = std::min(room - made, Sized.size() - SizedAt);
      std::memcpy(out + made, Sized.data() + SizedAt, n);
      SizedAt += n;
      made += n;
      produced = made;
      continue;
    }
    if (MemberEnded) {
      // What came out so far is handed over before the next member is looked at.
      if (made > 0 || !NextMember()) break;
      if (InflateSized()) continue;
    }
    if (PackedLeft == 0 && !MorePacked() && PackedFailed) return false;
    std::size_t taken = 0, got = 0;
    const GzipInflater::Step step = Inflater->Inflate(PackedNext, PackedLeft, taken,
                                                      reinterpret_cast<unsigned char*>(out) + made, room - made, got);
    PackedNext += taken;
    PackedLeft -= taken;
    made += got;
    produced = made;
    if (step == GzipInflater::Step::MemberEnd) {
      MemberEnded = true;
    } else if (step == GzipInflater::Step::Failed) {
      FailPacked("damaged gzip data at byte " + std::to_string(PackedOffset()) + ": " + Inflater->Error());
      return false;
    } else if (taken == 0 && got == 0 && !MorePacked()) {
      if (PackedFailed) return false;
      // No progress without more packed bytes, and there are none: the
      // member is cut short (told once what came before it is taken).
      if (made == 0) FailPacked("the compressed data ends early");
      break;
    }
  }
  return made > 0;
}
