// An owned GMP integer, cleared when it goes away.
#pragma once

#include <gmp.h>

#include <cstddef>

namespace kavix {

class Integer {
 public:
  Integer() { mpz_init(value_); }
  ~Integer() { mpz_clear(value_); }
  Integer(const Integer&) = delete;
  Integer& operator=(const Integer&) = delete;

  mpz_ptr Get() { return value_; }
  [[nodiscard]] mpz_srcptr Get() const { return value_; }
  [[nodiscard]] const mp_limb_t* Data() const { return mpz_limbs_read(value_); }
  [[nodiscard]] std::size_t Size() const { return mpz_size(value_); }
  // Gives the memory back at once; the value is zero afterwards.
  void Free() {
    mpz_clear(value_);
    mpz_init(value_);
  }

 private:
  mpz_t value_;
};

}  // namespace kavix
