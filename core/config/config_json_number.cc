/*
 * Finds the decimal digits of a double with integer arithmetic alone, then lays them out as text.
 * The value and the edges of the interval that rounds to it are put on one binary exponent and
 * scaled by one cached power of ten. Digits are cut from the upper edge until the rest fits inside
 * the interval, and the last one is then lowered towards the value. Sign and zero are dealt with
 * first, because the later steps need a positive number.
 */
#include "core/config/config_json_number.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace thandrosil::config_text {

namespace {

// A number f × 2^e with a 64-bit significand.
struct GrisuNumber {
  std::uint64_t f = 0;
  int e = 0;
};

// Both numbers must have the same exponent and x must not be the smaller, or the unsigned
// subtraction wraps.
GrisuNumber grisu_minus(GrisuNumber x, GrisuNumber y) { return {x.f - y.f, x.e}; }

// The product, rounded (ties up) to 64 bits.
GrisuNumber grisu_times(GrisuNumber x, GrisuNumber y) {
  // Halves of 32 bits keep each partial product within 64 bits; the upper 64 bits of the 128-bit
  // product are kept, hence the 64 added to the exponent.
  const std::uint64_t u_lo = x.f & 0xFFFFFFFFu;
  const std::uint64_t u_hi = x.f >> 32u;
  const std::uint64_t v_lo = y.f & 0xFFFFFFFFu;
  const std::uint64_t v_hi = y.f >> 32u;
  const std::uint64_t p0 = u_lo * v_lo;
  const std::uint64_t p1 = u_lo * v_hi;
  const std::uint64_t p2 = u_hi * v_lo;
  const std::uint64_t p3 = u_hi * v_hi;
  std::uint64_t q = (p0 >> 32u) + (p1 & 0xFFFFFFFFu) + (p2 & 0xFFFFFFFFu);
  q += std::uint64_t{1} << 31u;
  return {p3 + (p2 >> 32u) + (p1 >> 32u) + (q >> 32u), x.e + y.e + 64};
}

// Needs a nonzero f, as zero would shift forever; f = 1 ends as 2^63 with e lowered by 63.
GrisuNumber grisu_normalized(GrisuNumber x) {
  while ((x.f >> 63u) == 0) {
    x.f <<= 1u;
    --x.e;
  }
  return x;
}

// The value and the two midpoints to its neighbours, on one exponent.
struct GrisuBoundaries {
  GrisuNumber w;
  GrisuNumber minus;
  GrisuNumber plus;
};

GrisuBoundaries boundaries_of(double value) {
  constexpr int kPrecision = 53;
  // The significand is read as a whole number, so its 52 fraction bits join the bias: 1.0 has
  // stored exponent 1023 and becomes 2^52 × 2^-52.
  constexpr int kBias = 1023 + kPrecision - 1;
  constexpr int kMinExponent = 1 - kBias;
  constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << (kPrecision - 1);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint64_t exponent = bits >> (kPrecision - 1);
  const std::uint64_t fraction = bits & (kHiddenBit - 1);
  const GrisuNumber v = exponent == 0 ? GrisuNumber{fraction, kMinExponent}
                                      : GrisuNumber{fraction + kHiddenBit, static_cast<int>(exponent) - kBias};
  // Just below a power of two the doubles lie half as far apart, so the lower midpoint is only a
  // quarter step away; at stored exponent 1 the spacing below is the same.
  const bool lower_is_closer = fraction == 0 && exponent > 1;
  const GrisuNumber plus = grisu_normalized(GrisuNumber{2 * v.f + 1, v.e - 1});
  const GrisuNumber low = lower_is_closer ? GrisuNumber{4 * v.f - 1, v.e - 2} : GrisuNumber{2 * v.f - 1, v.e - 1};
  // The shift puts the lower edge on the exponent of the upper one; w lands there by itself, since
  // 2f + 1 has exactly one bit more than f.
  return {grisu_normalized(v), GrisuNumber{low.f << (low.e - plus.e), plus.e}, plus};
}

// Scaled exponents run from -60 to -32: the integer part then fits 32 bits, and a fraction below
// 2^60 can be multiplied by 10 without overflow.
constexpr int kGrisuAlpha = -60;

struct GrisuPower {
  std::uint64_t f;
  int e;
  int k;
};

// 10^k for k = -300, -292, …, 324, normalized.
constexpr std::array<GrisuPower, 79> kGrisuPowers = {{
    {0xAB70FE17C79AC6CA, -1060, -300}, {0xFF77B1FCBEBCDC4F, -1034, -292}, {0xBE5691EF416BD60C, -1007, -284},
    {0x8DD01FAD907FFC3C, -980, -276},  {0xD3515C2831559A83, -954, -268},  {0x9D71AC8FADA6C9B5, -927, -260},
    {0xEA9C227723EE8BCB, -901, -252},  {0xAECC49914078536D, -874, -244},  {0x823C12795DB6CE57, -847, -236},
    {0xC21094364DFB5637, -821, -228},  {0x9096EA6F3848984F, -794, -220},  {0xD77485CB25823AC7, -768, -212},
    {0xA086CFCD97BF97F4, -741, -204},  {0xEF340A98172AACE5, -715, -196},  {0xB23867FB2A35B28E, -688, -188},
    {0x84C8D4DFD2C63F3B, -661, -180},  {0xC5DD44271AD3CDBA, -635, -172},  {0x936B9FCEBB25C996, -608, -164},
    {0xDBAC6C247D62A584, -582, -156},  {0xA3AB66580D5FDAF6, -555, -148},  {0xF3E2F893DEC3F126, -529, -140},
    {0xB5B5ADA8AAFF80B8, -502, -132},  {0x87625F056C7C4A8B, -475, -124},  {0xC9BCFF6034C13053, -449, -116},
    {0x964E858C91BA2655, -422, -108},  {0xDFF9772470297EBD, -396, -100},  {0xA6DFBD9FB8E5B88F, -369, -92},
    {0xF8A95FCF88747D94, -343, -84},   {0xB94470938FA89BCF, -316, -76},   {0x8A08F0F8BF0F156B, -289, -68},
    {0xCDB02555653131B6, -263, -60},   {0x993FE2C6D07B7FAC, -236, -52},   {0xE45C10C42A2B3B06, -210, -44},
    {0xAA242499697392D3, -183, -36},   {0xFD87B5F28300CA0E, -157, -28},   {0xBCE5086492111AEB, -130, -20},
    {0x8CBCCC096F5088CC, -103, -12},   {0xD1B71758E219652C, -77, -4},     {0x9C40000000000000, -50, 4},
    {0xE8D4A51000000000, -24, 12},     {0xAD78EBC5AC620000, 3, 20},       {0x813F3978F8940984, 30, 28},
    {0xC097CE7BC90715B3, 56, 36},      {0x8F7E32CE7BEA5C70, 83, 44},      {0xD5D238A4ABE98068, 109, 52},
    {0x9F4F2726179A2245, 136, 60},     {0xED63A231D4C4FB27, 162, 68},     {0xB0DE65388CC8ADA8, 189, 76},
    {0x83C7088E1AAB65DB, 216, 84},     {0xC45D1DF942711D9A, 242, 92},     {0x924D692CA61BE758, 269, 100},
    {0xDA01EE641A708DEA, 295, 108},    {0xA26DA3999AEF774A, 322, 116},    {0xF209787BB47D6B85, 348, 124},
    {0xB454E4A179DD1877, 375, 132},    {0x865B86925B9BC5C2, 402, 140},    {0xC83553C5C8965D3D, 428, 148},
    {0x952AB45CFA97A0B3, 455, 156},    {0xDE469FBD99A05FE3, 481, 164},    {0xA59BC234DB398C25, 508, 172},
    {0xF6C69A72A3989F5C, 534, 180},    {0xB7DCBF5354E9BECE, 561, 188},    {0x88FCF317F22241E2, 588, 196},
    {0xCC20CE9BD35C78A5, 614, 204},    {0x98165AF37B2153DF, 641, 212},    {0xE2A0B5DC971F303A, 667, 220},
    {0xA8D9D1535CE3B396, 694, 228},    {0xFB9B7CD9A4A7443C, 720, 236},    {0xBB764C4CA7A44410, 747, 244},
    {0x8BAB8EEFB6409C1A, 774, 252},    {0xD01FEF10A657842C, 800, 260},    {0x9B10A4E5E9913129, 827, 268},
    {0xE7109BFBA19C0C9D, 853, 276},    {0xAC2820D9623BF429, 880, 284},    {0x80444B5E7AA7CF85, 907, 292},
    {0xBF21E44003ACDD2D, 933, 300},    {0x8E679C2F5E44FF8F, 960, 308},    {0xD433179D9C8CB841, 986, 316},
    {0x9E19DB92B4E31BA9, 1013, 324},
}};

// The cached power that brings a number of binary exponent `e` into [2^-60, 2^-32).
GrisuPower cached_power_for(int e) {
  // 78913 / 2^18 approximates log10(2), and the added 1 makes the truncating division round up for
  // positive f. For 1.0, e = -63 gives f = 2, k = 1 and index 308 / 8 = 38, the entry for 10^4;
  // the product's exponent is -63 - 50 + 64 = -49.
  const int f = kGrisuAlpha - e - 1;
  const int k = (f * 78913) / (1 << 18) + static_cast<int>(f > 0);
  const int index = (300 + k + 7) / 8;
  return kGrisuPowers[static_cast<std::size_t>(index)];
}

// Sets power to the place of n's first digit: 10000 gives 5 and 10000, 0 gives 1 and 1. Stopping
// at 10 digits keeps power from overflowing.
int largest_power_of_ten(std::uint32_t n, std::uint32_t& power) {
  int digits = 1;
  power = 1;
  while (digits < 10 && n / power >= 10) {
    power *= 10;
    ++digits;
  }
  return digits;
}

// rest, dist and delta are distances down from the upper edge: to the digits so far, to w and to
// the lower edge. Each step lowers the last digit while that stays inside and comes nearer to w.
// With rest 5, ten_k 10, dist 22 and delta 40, rest steps to 15 and 25, then stops.
void round_last_digit(char* digits, int length, std::uint64_t dist, std::uint64_t delta, std::uint64_t rest,
                      std::uint64_t ten_k) {
  while (rest < dist && delta - rest >= ten_k && (rest + ten_k < dist || dist - rest > rest + ten_k - dist)) {
    digits[length - 1]--;
    rest += ten_k;
  }
}

// The digits of a number in (m_minus, m_plus), nearest w, and their decimal exponent.
void generate_digits(char* digits, int& length, int& decimal_exponent, GrisuNumber m_minus, GrisuNumber w,
                     GrisuNumber m_plus) {
  std::uint64_t delta = grisu_minus(m_plus, m_minus).f;
  std::uint64_t dist = grisu_minus(m_plus, w).f;
  const GrisuNumber one{std::uint64_t{1} << -m_plus.e, m_plus.e};
  auto p1 = static_cast<std::uint32_t>(m_plus.f >> -one.e);
  std::uint64_t p2 = m_plus.f & (one.f - 1);
  std::uint32_t power = 0;
  int n = largest_power_of_ten(p1, power);
  while (n > 0) {
    const std::uint32_t d = p1 / power;
    p1 %= power;
    digits[length++] = static_cast<char>('0' + d);
    --n;
    // What the digits so far leave of the upper edge; once it is within delta, the n places not
    // written go into the decimal exponent.
    const std::uint64_t rest = (std::uint64_t{p1} << -one.e) + p2;
    if (rest <= delta) {
      decimal_exponent += n;
      round_last_digit(digits, length, dist, delta, rest, std::uint64_t{power} << -one.e);
      return;
    }
    power /= 10;
  }
  int m = 0;
  while (true) {
    p2 *= 10;
    digits[length++] = static_cast<char>('0' + (p2 >> -one.e));
    p2 &= one.f - 1;
    ++m;
    // The interval is scaled along with the fraction so both stay in one unit; it grows tenfold
    // per digit while p2 stays below one, which ends the loop.
    delta *= 10;
    dist *= 10;
    if (p2 <= delta) break;
  }
  decimal_exponent -= m;
  round_last_digit(digits, length, dist, delta, p2, one.f);
}

void write_form_exponent(std::string& out, int exponent) {
  out += exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

}  // namespace

void write_config_json_float(std::string& out, double value) {
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }
  const GrisuBoundaries b = boundaries_of(value);
  const GrisuPower cached = cached_power_for(b.plus.e);
  const GrisuNumber c{cached.f, cached.e};
  const GrisuNumber w = grisu_times(b.w, c);
  const GrisuNumber w_minus = grisu_times(b.minus, c);
  const GrisuNumber w_plus = grisu_times(b.plus, c);
  char buffer[32];
  int k = 0;
  int decimal_exponent = -cached.k;
  // Pulling both edges in by one unit absorbs the rounding of the cached power and the products,
  // so the digits read back as the same double. For 1.0 the scaled value is 10000: the digit 1
  // leaves 4 places, and the exponent is -4 + 4 = 0.
  generate_digits(buffer, k, decimal_exponent, GrisuNumber{w_minus.f + 1, w_minus.e}, w,
                  GrisuNumber{w_plus.f - 1, w_plus.e});
  const std::string_view digits(buffer, static_cast<std::size_t>(k));

  const int n = k + decimal_exponent;  // 10^(n-1) <= value < 10^n
  constexpr int kMinExponent = -4;
  constexpr int kMaxExponent = 15;
  // Digits 12 with decimal exponent 2 give k = 2, n = 4 and the text 1200.0.
  if (k <= n && n <= kMaxExponent) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExponent) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (kMinExponent < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // 10^15 has n = 16 and becomes 1e+15; a lone digit takes no point.
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    write_form_exponent(out, n - 1);
  }
}

}  // namespace thandrosil::config_text
