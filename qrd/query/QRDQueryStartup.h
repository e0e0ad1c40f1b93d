#pragma once
// Start-up and shut-down of query processing. Nothing registers itself by static
// initialisation: a program that runs SQL calls StartUpQuery once before its first
// statement (each start-up is undone by one shut-down).

namespace qrd {

// Starts the components (whose start-up starts the expressions) and registers the
// local SQL processor, through which query components and views run SQL, the
// expression parser's creators of sub-query, variable and stored-function call nodes,
// and the stored-function catalog's hooks.
void StartUpQuery();
// Removes what StartUpQuery registered once the last start-up is undone.
void ShutDownQuery();

// Holds a start-up for its lifetime.
class TQRDQueryStartupGuard {
public:
    TQRDQueryStartupGuard() { StartUpQuery(); }
    ~TQRDQueryStartupGuard() { ShutDownQuery(); }
    TQRDQueryStartupGuard(const TQRDQueryStartupGuard&) = delete;
    TQRDQueryStartupGuard& operator=(const TQRDQueryStartupGuard&) = delete;
};

}  // namespace qrd
