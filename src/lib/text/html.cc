// The program's one HTML escaper. Most page text has nothing to replace, so it is scanned
// sixteen bytes at a time where the processor allows.
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/text/text.h"

namespace text {
namespace {

// What each byte becomes in HTML text; empty for the bytes that stay as they are.
constexpr std::array<std::string_view, 256> kHTMLReplacement = [] {
  std::array<std::string_view, 256> t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['\0'] = "\xEF\xBF\xBD";
  return t;
}();

char* replaceHTML(unsigned char c, char* out) {
  if (kHTMLReplacement[c].empty()) [[likely]] {
    *out = static_cast<char>(c);
    return out + 1;
  }
  std::string_view rep = kHTMLReplacement[c];
  std::memcpy(out, rep.data(), rep.size());
  return out + rep.size();
}

#ifdef __SSE2__
// A bit for each of the 16 bytes that needs a replacement.
unsigned specialBytes(__m128i block) {
  auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
  __m128i hit =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(is('\0'), is('&')), is('<')),
                   _mm_or_si128(_mm_or_si128(is('>'), is('"')), _mm_or_si128(is('\''), is('+'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Copies the `n` bytes at `p` (4 <= n < 16) if none needs a replacement, by two loads
// and two stores that overlap in the middle; false, with nothing written, if one does.
bool copyShortPlain(const char* p, std::size_t n, char* out) {
  if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    if (specialBytes(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head))))
      return false;
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    auto h = static_cast<int>(head), t = static_cast<int>(tail);
    if (specialBytes(_mm_set_epi32(t, h, t, h))) return false;
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  }
  return true;
}
#endif

}  // namespace

char* HTMLEscape(std::string_view in, char* out) {
  const char* p = in.data();
  const char* end = p + in.size();
#ifdef __SSE2__
  // Sixteen bytes at a time: most page text has nothing to replace. A block is stored
  // whole, then the output goes on from its first byte that needs a replacement (the
  // room HTMLEscapeRoom asks for covers the overshoot).
  while (end - p >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    unsigned special = specialBytes(block);
    if (special == 0) {
      p += 16;
      out += 16;
      continue;
    }
    auto clean = static_cast<unsigned>(__builtin_ctz(special));
    out = replaceHTML(static_cast<unsigned char>(p[clean]), out + clean);
    p += clean + 1;
  }
  auto rest = static_cast<std::size_t>(end - p);
  if (rest >= 4 && copyShortPlain(p, rest, out)) return out + rest;
#endif
  for (; p < end; ++p) out = replaceHTML(static_cast<unsigned char>(*p), out);
  return out;
}

void HTMLEscape(std::string_view in, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + HTMLEscapeRoom(in.size()));
  out.resize(static_cast<std::size_t>(HTMLEscape(in, out.data() + at) - out.data()));
}

std::string HTMLEscape(std::string_view in) {
  std::string out;
  HTMLEscape(in, out);
  return out;
}

}  // namespace text
