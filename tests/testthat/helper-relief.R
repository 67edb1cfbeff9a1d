# Plain-R Relief-family filters and entropies, written from their definitions
# one individual and one SNP at a time, against which the native filters and
# mdrEntropy() are checked.

# The native entry points of the filters, on a chosen CPU path.
mdrReliefScores <- function(packed, snps, method, k = 10L, threads = 1L, cpuPath = -1L) {
  .Call("mdrReliefScores", packed, snps, method, as.integer(k), as.integer(threads), as.integer(cpuPath),
        PACKAGE = "Varnok")
}
mdrReliefDistances <- function(packed, snps = NULL, threads = 1L, cpuPath = -1L) {
  .Call("mdrReliefDistances", packed, snps, as.integer(threads), as.integer(cpuPath), PACKAGE = "Varnok")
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

# Neighbour sets of every target: row numbers of near hits, near misses and
# (SURF*) far hits and far misses. Distances without a SNP in common are 1.
# When every distance compared shares one denominator the cut-offs are
# compared in integers, as exact rationals; otherwise in doubles.
refNeighbours <- function(g, status, method, k = 10) {
  d <- refDistances(g)
  differ <- ifelse(d$both == 0, 1L, d$differ)
  both <- ifelse(d$both == 0, 1L, d$both)
  dist <- differ / both
  n <- nrow(g)
  upper <- upper.tri(dist)
  sameDenominator <- function(b) length(unique(b)) == 1L
  surfSide <- if (sameDenominator(both[upper])) {
    total <- sum(differ[upper])
    function(i, j) sign(differ[i, j] * sum(upper) - total)
  } else {
    mean <- mean(dist[upper])
    function(i, j) sign(dist[i, j] - mean)
  }
  lapply(seq_len(n), function(i) {
    others <- setdiff(seq_len(n), i)
    hit <- others[status[others] == status[i]]
    miss <- others[status[others] != status[i]]
    if (method == "relieff") {
      nearest <- function(rows) rows[order(dist[i, rows], rows)][seq_len(min(k, length(rows)))]
      return(list(nearHit = nearest(hit), nearMiss = nearest(miss), farHit = integer(), farMiss = integer()))
    }
    side <- if (method == "multisurf") {
      if (sameDenominator(both[i, others])) {
        # a/B < m - s/2 with n distances of sum A, squares Q: sqrt(nQ - A^2) < 2A - 2na.
        m <- length(others)
        A <- sum(differ[i, others])
        Q <- sum(as.double(differ[i, others])^2)
        spread <- m * Q - A^2
        function(j) {
          room <- 2 * A - 2 * m * differ[i, j]
          if (room <= 0) 1 else sign(spread - room^2)
        }
      } else {
        x <- dist[i, others]
        cut <- mean(x) - sqrt(mean((x - mean(x))^2)) / 2
        function(j) sign(dist[i, j] - cut)
      }
    } else {
      function(j) surfSide(i, j)
    }
    s <- vapply(others, side, numeric(1))
    far <- method == "surfstar"
    list(nearHit = intersect(others[s < 0], hit), nearMiss = intersect(others[s < 0], miss),
         farHit = if (far) intersect(others[s > 0], hit) else integer(),
         farMiss = if (far) intersect(others[s > 0], miss) else integer())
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
