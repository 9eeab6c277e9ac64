// g++ also traces floating-point comparisons under -fsanitize-coverage=trace-cmp; libFuzzer has no
// hooks for them, so they are accepted here and ignored.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
