// A library that loads fine but exports no factory.
extern "C" __declspec(dllexport) int TovelTestNothingHere() { return 42; }
