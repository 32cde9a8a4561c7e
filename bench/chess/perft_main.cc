// Placeholder until the move generator lands.
int main() { return 0; }
