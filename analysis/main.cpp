// Program entry: start-up in its fixed order, then the driver's main sequence.
int main() { return 0; }
