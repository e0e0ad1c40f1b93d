#pragma once
// One SELECT: the select list, an INTO target, the FROM clause with its table references
// and joins, WHERE, GROUP BY, HAVING and ORDER BY, and the operator tree built from them.
// The parser leaves the lexer on the first token after the statement.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/query/QR4SQLCommand.h"
#include "qr4/query/QR4TableReference.h"

namespace qr4 {

class TQR4SQLSelect : public TQR4SQLCursorCommand {
public:
    TQR4SQLSelect(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLSelect() override;

    void Parse() override;
    std::unique_ptr<TQR4AO> BuildAOTree(TQR4Query* Query) override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;

    bool Distinct = false;
    int32_t TopRowCount = -1;
    int32_t FirstRowNo = -1;
    bool AllFields = false;
    std::vector<TQR4SelectListItem> SelectList;
    std::vector<std::unique_ptr<TQR4TableReference>> FromTables;
    std::unique_ptr<TQR4Expression> SearchCondition;
    TQR4Fields GroupByFields;
    std::unique_ptr<TQR4Expression> HavingCondition;
    std::vector<TQR4SortSpecification> OrderBySpecs;
    std::string OrderByIndex;
    // Where the INTO and HAVING keywords stood (line 0: absent).
    int32_t IntoLine = 0;
    // The table references read so far, joined ones included (at most 64).
    int32_t ReferenceCount = 0;
    int32_t IntoColumn = 0;

private:
    void ParseSelectList();
    void ParseSelectItem();
    void ParseFrom();
    void ParseOrderBy();
    void ParseSortSpecification();
    std::unique_ptr<TQR4Expression> ParseCondition();
    // The select-list expressions until the tree takes them over.
    std::vector<std::unique_ptr<TQR4Expression>> FSelectExprs;
    int32_t FHavingLine = 0;
    int32_t FHavingColumn = 0;
    int32_t FWhereLine = 0;
    int32_t FWhereColumn = 0;
};

}  // namespace qr4
