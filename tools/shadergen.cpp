// shadergen: writes random valid shaders.
int main() { return 0; }
