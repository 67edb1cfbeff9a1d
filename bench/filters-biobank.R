# The Relief-family filters at a biobank's number of individuals: 10^5
# individuals x 200 SNPs with 1% missing calls, each method on one thread and
# on three (alternating), and TuRF (halving to 20 SNPs) on three. Scores are
# first checked to be the same on every CPU path and thread count. Memory is
# the rise of the process's resident high-water mark over the call (reset
# before it), against the 8 bytes per pair (40 GB here) that a store of all
# pair distances would take. Run with `Rscript bench/filters-biobank.R`
# after `make install`; it takes several minutes.
source("bench/common.R")

relief <- function(packed, method, threads, cpuPath = -1L) {
  .Call("mdrReliefScores", packed, NULL, method, 10L, as.integer(threads), as.integer(cpuPath), Inf, PACKAGE = "Varnok")
}
asData <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(rbinom(n * p, 2, 0.3), n, p, dimnames = list(NULL, paste0("rs", seq_len(p))))
  geno[sample(length(geno), round(length(geno) / 100))] <- NA
  mdrData(geno, rbinom(n, 1, 0.5))
}
residentMB <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(paste0("^", field), status, value = TRUE))) / 1024
}
# Seconds and the rise of peak memory (MB) of one call.
measured <- function(run) {
  gc()
  resettable <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
  before <- residentMB("VmRSS")
  time <- seconds(run())
  c(seconds = time, MB = if (resettable) residentMB("VmHWM") - before else NA)
}

# --- agreement before timing -------------------------------------------------
small <- asData(3000, 200, seed = 1)
for (method in c("multisurf", "surf", "surfstar", "relieff")) {
  one <- relief(small$packed, method, 1L, 0L)
  for (path in .Call("mdrCpuPaths", PACKAGE = "Varnok")) for (threads in c(1L, 3L)) {
    stopifnot(identical(relief(small$packed, method, threads, path), one))
  }
}
say("scores identical on every CPU path and on 1 and 3 threads (N = 3000, P = 200, 1%% missing calls)")

# --- timing ------------------------------------------------------------------
n <- 1e5
data <- asData(n, 200, seed = 2)
say("N = %d, P = 200; load before: %s", n, paste(readLines("/proc/loadavg"), collapse = ""))
for (method in c("multisurf", "relieff", "surf", "surfstar")) {
  one <- measured(function() relief(data$packed, method, 1L))
  three <- measured(function() relief(data$packed, method, 3L))
  say("%s: %.1f s on 1 thread, %.1f s on 3 (%.2fx); memory %.0f MB / %.0f MB", method, one[["seconds"]],
      three[["seconds"]], one[["seconds"]] / three[["seconds"]], one[["MB"]], three[["MB"]])
}
turf <- measured(function() mdrFilter(data, method = "turf", keep = 20, drop = 0.5, threads = 3))
say("TuRF (MultiSURF rounds, halving 200 SNPs to 20): %.1f s on 3 threads; memory %.0f MB", turf[["seconds"]],
    turf[["MB"]])
say("load after: %s", paste(readLines("/proc/loadavg"), collapse = ""))
