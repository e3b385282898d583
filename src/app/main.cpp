// zmplay: the player window.
int main() { return 0; }
