#pragma once
// The set operator over two operand trees (UNION, INTERSECT, EXCEPT).

#include <memory>

#include "qrd/query/QRDAO.h"

namespace qrd {

std::unique_ptr<TQRDAO> MakeSetOperator(TQRDBaseSession* Session, TQRDSQLParams* Params, std::unique_ptr<TQRDAO> Left,
                                        std::unique_ptr<TQRDAO> Right, TQRDUnionType UnionType, bool IsCorresponding,
                                        bool bDistinct, const TQRDWideStringList* FieldList, bool CaseInsensitive);

}  // namespace qrd
