# Plain-R Relief-family filters and entropies, written from their definitions
# one individual and one SNP at a time, against which the native filters and
# mdrEntropy() are checked.

# The native entry points of the filters, on a chosen CPU path.
mdrReliefScores <- function(packed, snps, method, k = 10L, threads = 1L, cpuPath = -1L, memoryLimit = Inf) {
  .Call("mdrReliefScores", packed, snps, method, as.integer(k), as.integer(threads), as.integer(cpuPath),
        as.double(memoryLimit), PACKAGE = "Varnok")
}
mdrReliefDistances <- function(packed, snps = NULL, threads = 1L, cpuPath = -1L) {
  .Call("mdrReliefDistances", packed, snps, as.integer(threads), as.integer(cpuPath), PACKAGE = "Varnok")
}
# The filters' entry points when the system lets only `startable` worker
# threads start.
mdrReliefDistancesStartingThreads <- function(packed, threads, startable) {
  .Call("mdrReliefDistancesStartingThreads", packed, NULL, as.integer(threads), -1L, as.integer(startable),
        PACKAGE = "Varnok")
}
mdrReliefScoresStartingThreads <- function(packed, snps, method, k, threads, startable) {
  .Call("mdrReliefScoresStartingThreads", packed, snps, method, as.integer(k), as.integer(threads), -1L,
        as.integer(startable), PACKAGE = "Varnok")
}

# Counts of SNPs both individuals are genotyped at, and at which they differ.
refDistances <- function(g) {
  n <- nrow(g)
  both <- differ <- matrix(0L, n, n)
  for (a in seq_len(n)) for (b in seq_len(n)) {
    if (a == b) next
    called <- !is.na(g[a, ]) & !is.na(g[b, ])
    both[a, b] <- sum(called)
    differ[a, b] <- sum(called & g[a, ] != g[b, ])
  }
  list(differ = differ, both = both)
}

# Exact non-negative integers as base-2^16 digits, least significant first,
# held in doubles: sums of distances with different denominators compared
# exactly, as rationals over the product of those denominators.
bigNat <- function(x) {
  stopifnot(length(x) == 1L, x >= 0, x < 2^53, x == round(x))
  digits <- numeric()
  while (x > 0) {
    digits <- c(digits, x %% 65536)
    x <- x %/% 65536
  }
  digits
}
bigCarry <- function(d) {
  i <- 1L
  while (i <= length(d)) {
    if (d[i] >= 65536) {
      if (i == length(d)) d <- c(d, 0)
      d[i + 1L] <- d[i + 1L] + d[i] %/% 65536
      d[i] <- d[i] %% 65536
    }
    i <- i + 1L
  }
  while (length(d) && d[length(d)] == 0) d <- d[-length(d)]
  d
}
bigAdd <- function(a, b) {
  n <- max(length(a), length(b))
  bigCarry(c(a, numeric(n - length(a))) + c(b, numeric(n - length(b))))
}
bigMul <- function(a, b) {
  if (!length(a) || !length(b)) return(numeric())
  out <- numeric(length(a) + length(b))
  for (i in seq_along(a)) {
    at <- i + seq_along(b) - 1L
    out[at] <- out[at] + a[i] * b
  }
  bigCarry(out)
}
bigCompare <- function(a, b) {
  if (length(a) != length(b)) return(sign(length(a) - length(b)))
  for (i in rev(seq_along(a))) if (a[i] != b[i]) return(sign(a[i] - b[i]))
  0
}

# Distances differ / both as exact rationals over L, the product of their
# distinct denominators: A = L * sum, Q = L^2 * sum of squares, and for a
# distance x, n L x (n the number of distances).
exactDistanceSums <- function(differ, both) {
  denominators <- sort(unique(both))
  scale <- lapply(denominators, function(b) {
    Reduce(bigMul, lapply(setdiff(denominators, b), bigNat), bigNat(1))
  })
  A <- Q <- numeric()
  for (k in seq_along(denominators)) {
    at <- both == denominators[k]
    A <- bigAdd(A, bigMul(bigNat(sum(differ[at])), scale[[k]]))
    Q <- bigAdd(Q, bigMul(bigNat(sum(differ[at]^2)), bigMul(scale[[k]], scale[[k]])))
  }
  n <- length(differ)
  list(A = A, Q = Q, n = n,
       scaled = function(a, b) bigMul(bigNat(n * a), scale[[match(b, denominators)]]))
}

# Which side of the mean of the distances (-1 closer, 0 on it, 1 farther):
# x against A / (n L).
exactMeanSide <- function(sums, a, b) bigCompare(sums$scaled(a, b), sums$A)

# Which side of m - s/2 (m the mean, s the population standard deviation):
# x < A and (2A - 2x)^2 > nQ - A^2, that is 5A^2 + 4x^2 > nQ + 8Ax.
exactMultiSurfSide <- function(sums, a, b) {
  x <- sums$scaled(a, b)
  if (bigCompare(x, sums$A) >= 0) return(1)
  bigCompare(bigAdd(bigMul(bigNat(sums$n), sums$Q), bigMul(bigMul(bigNat(8), sums$A), x)),
             bigAdd(bigMul(bigMul(bigNat(5), sums$A), sums$A), bigMul(bigMul(bigNat(4), x), x)))
}

# Neighbour sets of every target: row numbers of near hits, near misses and
# (SURF*) far hits and far misses. Distances without a SNP in common are 1.
# Means and cut-offs are compared as exact rationals; `sides` gives, per
# target, the side of each other individual (SURF, SURF*, MultiSURF).
refNeighbours <- function(g, status, method, k = 10) {
  d <- refDistances(g)
  differ <- ifelse(d$both == 0, 1L, d$differ)
  both <- ifelse(d$both == 0, 1L, d$both)
  dist <- differ / both
  n <- nrow(g)
  upper <- upper.tri(dist)
  if (method %in% c("surf", "surfstar")) global <- exactDistanceSums(differ[upper], both[upper])
  lapply(seq_len(n), function(i) {
    others <- setdiff(seq_len(n), i)
    hit <- others[status[others] == status[i]]
    miss <- others[status[others] != status[i]]
    if (method == "relieff") {
      # Ratios of small counts: equal as doubles exactly when equal as rationals.
      nearest <- function(rows) rows[order(dist[i, rows], rows)][seq_len(min(k, length(rows)))]
      return(list(nearHit = nearest(hit), nearMiss = nearest(miss), farHit = integer(), farMiss = integer()))
    }
    side <- if (method == "multisurf") {
      sums <- exactDistanceSums(differ[i, others], both[i, others])
      function(j) exactMultiSurfSide(sums, differ[i, j], both[i, j])
    } else {
      function(j) exactMeanSide(global, differ[i, j], both[i, j])
    }
    s <- vapply(others, side, numeric(1))
    far <- method == "surfstar"
    list(nearHit = intersect(others[s < 0], hit), nearMiss = intersect(others[s < 0], miss),
         farHit = if (far) intersect(others[s > 0], hit) else integer(),
         farMiss = if (far) intersect(others[s > 0], miss) else integer(),
         sides = stats::setNames(s, others))
  })
}

# Scores from neighbour sets: per target and SNP, each set's share of the
# members genotyped there that differ from the target, misses and far hits
# adding, hits and far misses subtracting; the sum over targets over N.
refScores <- function(g, neighbours) {
  signs <- c(nearHit = -1, nearMiss = 1, farHit = 1, farMiss = -1)
  scores <- numeric(ncol(g))
  for (i in seq_len(nrow(g))) for (j in seq_len(ncol(g))) {
    if (is.na(g[i, j])) next
    for (set in names(signs)) {
      members <- neighbours[[i]][[set]]
      called <- members[!is.na(g[members, j])]
      if (length(called)) scores[j] <- scores[j] + signs[[set]] * mean(g[called, j] != g[i, j])
    }
  }
  scores / nrow(g)
}

refSetSizes <- function(neighbours) {
  lapply(c(nearHits = "nearHit", nearMisses = "nearMiss", farHits = "farHit", farMisses = "farMiss"),
         function(set) vapply(neighbours, function(x) length(x[[set]]), integer(1)))
}

# Information gain of SNPs jointly about status, in bits, from the counts of
# their genotype cells by status.
refGain <- function(status, ...) {
  entropy <- function(counts) {
    p <- counts[counts > 0] / sum(counts)
    -sum(p * log2(p))
  }
  cells <- table(interaction(..., drop = TRUE), status)
  entropy(colSums(cells)) - sum(apply(cells, 1, function(row) sum(row) / sum(cells) * entropy(row)))
}
