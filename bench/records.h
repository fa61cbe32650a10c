// The generated records of the benchmarks: deterministic values for any
// layout, the same for the driver's export and the hand-written one.
#pragma once

#include <string>
#include <vector>

#include "runtime/services/control.h"
#include "table/table.h"

namespace sdfbench {

struct FieldValue {
  std::string text;      // character fields, at most the field's width
  double number = 0;     // numeric fields, with the field's decimals
  std::int32_t day = 0;  // date fields, a day number
  int year = 0, month = 0, dayOfMonth = 0;
  bool flag = false;  // logical fields
};

// Values repeat every kCycle records, so generating them costs nothing per record.
class RecordSource {
 public:
  static constexpr long kCycle = 1009;

  explicit RecordSource(const sdftable::Layout& layout) : layout_(layout), values_(kCycle * layout.size()) {
    static const char* const kNames[] = {"Smith", "Jones", "Ng", "Mueller", "Okafor", "Garcia", "Ivanova", "Tanaka"};
    for (long r = 0; r < kCycle; ++r) {
      for (std::size_t i = 0; i < layout.size(); ++i) {
        FieldValue& v = values_[r * layout.size() + i];
        const sdftable::LayoutField& field = layout[i];
        std::string name = std::string(kNames[(r + i) % 8]) + std::to_string(r % 97);
        v.text = name.substr(0, field.width);
        long scale = 1;
        for (unsigned d = 0; d < field.decimals; ++d) scale *= 10;
        long limit = 1;
        for (unsigned d = 0; d + 2 < field.width && d < 9; ++d) limit *= 10;
        long scaled = (r * 7919 + static_cast<long>(i) * 104729) % (limit > 1 ? limit : 2);
        v.number = static_cast<double>(r % 3 == 0 ? -scaled : scaled) / scale;
        v.year = 1940 + static_cast<int>(r % 80);
        v.month = 1 + static_cast<int>(r % 12);
        v.dayOfMonth = 1 + static_cast<int>((r + i) % 28);
        v.day = runtime::dayNumber(v.year, v.month, v.dayOfMonth);
        v.flag = (r + i) % 3 == 0;
      }
    }
  }

  const FieldValue& value(long record, unsigned field) const {
    return values_[(record % kCycle) * layout_.size() + field];
  }

 private:
  const sdftable::Layout& layout_;
  std::vector<FieldValue> values_;
};

}  // namespace sdfbench
