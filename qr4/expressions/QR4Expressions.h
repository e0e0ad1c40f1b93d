#pragma once
// The whole expression unit of the older engine.

#include "qr4/expressions/QR4ExprAggregate.h"
#include "qr4/expressions/QR4ExprArith.h"
#include "qr4/expressions/QR4ExprFunctions.h"
#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4ExprNode.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4ExprSubQuery.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/expressions/QR4SelectList.h"
