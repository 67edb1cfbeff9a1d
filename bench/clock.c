/* A chain of dependent double additions, for bench/distances.R: each addition
 * waits for the one before, so the chain runs at one addition per add latency
 * (3 cycles on recent AMD and Intel cores), which gives the clock. */
void dependentAdds(double *sum, int *count) {
  double s = 0.0;
  for (int i = 0; i < *count; ++i) s = s + 1e-9;
  *sum = s;
}
