// The ten fields of the core benchmarks' typical record: integer, large integer, double,
// a 40-character string, date, date-time, Boolean, currency, a 10-character char and a
// small integer, named I, L, D, S, DT, TS, B, C, CH and SM.
#pragma once

#include "tests/qrd/core/base/TableDataFixture.h"

namespace qrd::bench_support {

inline core_test::TTableDefs TypicalTableDefs() {
    core_test::TTableDefs defs;
    defs.Field(u"I", aftInteger);
    defs.Field(u"L", aftLargeint);
    defs.Field(u"D", aftDouble);
    defs.Field(u"S", aftString, 40);
    defs.Field(u"DT", aftDate);
    defs.Field(u"TS", aftDateTime);
    defs.Field(u"B", aftBoolean);
    defs.Field(u"C", aftCurrency);
    defs.Field(u"CH", aftChar, 10);
    defs.Field(u"SM", aftSmallint);
    return defs;
}

}  // namespace qrd::bench_support
