// Table module: state cleared once at start-up, before the mouse state's.
#pragma once

void InitTables();
