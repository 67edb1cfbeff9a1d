#' Filter SNPs by Relief-family scores
#'
#' Scores every SNP by how its genotypes differ between each individual (the
#' target) and its nearest neighbours, and keeps the best `keep` SNPs for an
#' exhaustive search: SNPs that act only together, without a marginal effect,
#' still score high, since the neighbours are found over all SNPs at once.
#' The methods are those of the Moore lab's MDR software and scikit-rebate.
#'
#' The distance between two individuals is the number of SNPs at which both
#' are genotyped and differ, divided by the number of SNPs at which both are
#' genotyped; two individuals with no SNP genotyped in common are at distance
#' 1, the largest. Distances are kept as exact pairs of counts, so ties are
#' exact. A target's neighbours are, for
#' \describe{
#'   \item{`"relieff"`}{its `k` nearest hits (same status) and `k` nearest
#'     misses (other status); among individuals at the same distance from it,
#'     those in earlier rows come first.}
#'   \item{`"surf"`}{every individual closer than the mean distance of all
#'     pairs of individuals.}
#'   \item{`"surfstar"`}{as `"surf"`, and also every individual farther than
#'     that mean, whose contribution counts with the opposite sign.}
#'   \item{`"multisurf"`}{every individual closer than \eqn{m_i - s_i/2},
#'     where \eqn{m_i} and \eqn{s_i} are the mean and the population standard
#'     deviation of the target's distances to all others.}
#' }
#' Means and cut-offs are compared exactly, as rationals, also when missing
#' calls give the distances different denominators: a distance equal to the
#' mean or the cut-off is on it, neither closer nor farther.
#' No store of the distances of all pairs is held: the genotypes are turned
#' around once (half a byte per genotype), and each target's distances are
#' counted when its neighbours are chosen, a block of targets at a time, so
#' memory grows with the individuals times the SNPs (about 5 MB for 20,000
#' individuals and 200 SNPs, where all pairs take 1.6 GB, and 20 MB for 100,000); `"surf"` and `"surfstar"` count every pair once
#' more for the mean. When that memory is more than the session can have
#' (R's limit on its memory where one is set, or the memory the system
#' reports available) or cannot be allocated, the filter stops before any
#' work with a message that gives the memory needed.
#'
#' The score of SNP \eqn{j} is
#' \deqn{W_j = \frac{1}{N} \sum_i \left( \frac{d^M_{ij}}{n^M_{ij}} - \frac{d^H_{ij}}{n^H_{ij}} \right)}{W_j = (1/N) sum_i (dM_ij / nM_ij - dH_ij / nH_ij)}
#' over all \eqn{N} targets \eqn{i}, where \eqn{n^M_{ij}} is the number of the
#' target's near misses genotyped at SNP \eqn{j} and \eqn{d^M_{ij}} the number
#' of them whose genotype differs from the target's there, and likewise
#' \eqn{n^H, d^H} for its near hits. A term whose count is 0 is left out, and
#' a target missing at SNP \eqn{j} adds nothing (but still counts in \eqn{N}).
#' For `"surfstar"` the far neighbours add \eqn{d^{FH}/n^{FH} - d^{FM}/n^{FM}}.
#' Scores thus lie between -1 and 1 (-2 and 2 for `"surfstar"`); the sums run
#' over the targets in row order, so they do not depend on `threads`.
#'
#' `"turf"` repeats the `base` method: each round scores the SNPs left
#' (distances over those SNPs only) and drops the worst of them, until `keep`
#' are left; a last round scores the `keep` SNPs left. A round of \eqn{m}
#' SNPs left drops \eqn{\max(1, \lfloor m \cdot drop \rfloor)}{max(1,
#' floor(m * drop))} of them for a fraction `drop`, or `drop` of them for a
#' whole number, but never so many that fewer than `keep` are left. The
#' scores reported are those of each SNP's last round. SNPs are ranked by the
#' round that dropped them, the kept ones first and the SNPs dropped last
#' before those dropped earlier, and within a round by score, ties by column;
#' a round drops the SNPs at the bottom of that ranking, so among SNPs tied
#' at the worst score the later columns go first.
#'
#' @inheritParams mdrSearch
#' @param method The filter: `"multisurf"` (the default), `"surf"`,
#'   `"surfstar"`, `"relieff"` or `"turf"`.
#' @param keep How many SNPs to keep (all of them if there are fewer).
#' @param k For `"relieff"` (and `"turf"` on it): the number of nearest hits
#'   and of nearest misses of each target.
#' @param base For `"turf"`: the method of each round, one of the other four.
#' @param drop For `"turf"`: the SNPs each round drops, a fraction of those
#'   left (below 1; at least one SNP is dropped) or a whole number of SNPs.
#'   No round drops below `keep`.
#' @return An object of class `"mdrFilter"`, a list with
#'   \describe{
#'     \item{scores}{a data frame, one row per SNP of `geno` in column order:
#'       `snp`, `score`, `rank` (1 = best), `kept` (logical), and for
#'       `"turf"` `round`, the round that dropped the SNP (`NA` if kept,
#'       which `print()` shows as `kept`).}
#'     \item{snps}{the names of the kept SNPs, in column order: `geno[,
#'       x$snps]` (a matrix, data frame or `"mdrData"` object) is the input
#'       of the search.}
#'     \item{method, base, k, keep, drop, rounds}{the settings, and the
#'       number of scoring rounds (1 except for `"turf"`).}
#'     \item{n, cases, controls}{the numbers of individuals, cases and
#'       controls.}
#'     \item{call}{the matched call.}
#'   }
#'   It has `print()`, `as.data.frame()` and `plot()` methods.
#' @seealso [mdrSearch()] for the search of the kept SNPs, [mdrEntropy()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 400 * 50, replace = TRUE), 400, 50,
#'                dimnames = list(NULL, paste0("rs", 1:50)))
#' risk <- (geno[, 3] == 1) != (geno[, 7] == 1)
#' status <- rbinom(400, 1, ifelse(risk, 0.8, 0.2))
#' kept <- mdrFilter(geno, status, keep = 5, threads = 1)
#' kept
#' mdrSearch(geno[, kept$snps], status, order = 2, top = 3, threads = 1)
#' mdrFilter(geno, status, method = "turf", keep = 5, threads = 1)$snps
#' @export
mdrFilter <- function(geno, status = NULL, method = c("multisurf", "surf", "surfstar", "relieff", "turf"),
                      keep = 100, k = 10, base = "multisurf", drop = 0.1, threads = NULL) {
  call <- match.call()
  method <- checkChoice(method, kFilterMethods, "method")
  base <- checkChoice(base, setdiff(kFilterMethods, "turf"), "base")
  input <- genotypeInput(geno, status, packing = TRUE)
  status <- input$status
  p <- length(input$snps)
  keep <- min(checkCount(keep, "keep"), p)
  k <- checkCount(k, "k")
  drop <- checkDrop(drop)
  threads <- scanThreads(threads)
  packed <- inputPacked(input, threads)
  score <- function(columns, how) reliefScores(packed, columns, how, k, threads)$scores

  scores <- rep(NA_real_, p)
  round <- rep(NA_integer_, p)
  rounds <- 1L
  if (method == "turf") {
    left <- seq_len(p)
    rounds <- 0L
    repeat {
      rounds <- rounds + 1L
      scores[left] <- score(left, base)
      if (length(left) <= keep) break
      # The bottom of the round's ranking (best score first, ties by column).
      dropped <- rev(left[order(-scores[left], left)])[seq_len(turfDrop(drop, length(left), keep))]
      round[dropped] <- rounds
      left <- setdiff(left, dropped)
    }
  } else {
    scores <- score(seq_len(p), method)
  }
  rank <- integer(p)
  rank[order(-ifelse(is.na(round), Inf, round), -scores, seq_len(p))] <- seq_len(p)
  frame <- data.frame(snp = input$snps, score = scores, rank = rank, kept = rank <= keep,
                      stringsAsFactors = FALSE)
  if (method == "turf") frame$round <- round
  structure(list(scores = frame, snps = input$snps[frame$kept], method = method,
                 base = if (method == "turf") base, k = k, keep = keep,
                 drop = if (method == "turf") drop, rounds = rounds, n = length(status),
                 cases = sum(status == 1), controls = sum(status == 0), call = call),
            class = "mdrFilter")
}

kFilterMethods <- c("multisurf", "surf", "surfstar", "relieff", "turf")
kFilterNames <- c(multisurf = "MultiSURF", surf = "SURF", surfstar = "SURF*", relieff = "ReliefF", turf = "TuRF")

# The native scores of some SNPs (1-based columns of the packing), the
# distances measured over those SNPs only; a filter needing more than
# `memoryLimit` bytes is refused before any work.
reliefScores <- function(packed, columns, method, k, threads, cpuPath = -1L, memoryLimit = availableMemory()) {
  .Call("mdrReliefScores", packed, as.integer(columns), method, as.integer(k), as.integer(threads),
        as.integer(cpuPath), as.double(memoryLimit), PACKAGE = "Varnok")
}

# Bytes this session can still have, as far as R and the system tell: R's
# limit on its heap where one is set, and the memory the system reports
# available; Inf when neither is known.
availableMemory <- function() {
  limit <- Inf
  if (exists("mem.maxVSize", baseenv())) {
    vsize <- tryCatch(get("mem.maxVSize", baseenv())(), error = function(e) Inf)
    if (is.numeric(vsize) && length(vsize) == 1L && !is.na(vsize)) limit <- min(limit, vsize * 2^20)
  }
  info <- suppressWarnings(tryCatch(readLines("/proc/meminfo", n = 8L), error = function(e) character()))
  available <- grep("^MemAvailable:", info, value = TRUE)
  if (length(available)) {
    kB <- suppressWarnings(as.numeric(sub("^MemAvailable:[[:space:]]*([0-9]+).*", "\\1", available[1])))
    if (!is.na(kB)) limit <- min(limit, kB * 1024)
  }
  limit
}

# One of several words; the default vector of choices means its first.
checkCount <- function(x, arg) {
  if (!isWholeNumber(x, 1, .Machine$integer.max)) {
    stopArg("'", arg, "' must be a positive whole number, not ", listSome(as.character(x)))
  }
  as.integer(x)
}

checkDrop <- function(drop) {
  if (!is.numeric(drop) || length(drop) != 1L || is.na(drop) || !is.finite(drop) || drop <= 0 ||
      (drop >= 1 && drop != round(drop))) {
    stopArg("'drop' must be a fraction between 0 and 1 or a whole number of SNPs, not ",
            listSome(as.character(drop)))
  }
  as.double(drop)
}

# SNPs one TuRF round drops from `left`, never going below `keep`.
turfDrop <- function(drop, left, keep) {
  count <- if (drop < 1) max(1, floor(drop * left)) else drop
  as.integer(min(count, left - keep))
}

#' @describeIn mdrFilter Prints the method, the numbers of individuals and
#'   SNPs, and the best `top` SNPs; returns `x` invisibly.
#' @param x An `"mdrFilter"` object.
#' @param top How many of the best SNPs to print.
#' @export
print.mdrFilter <- function(x, top = 10, ...) {
  scores <- x$scores
  cat(kFilterNames[[x$method]], if (!is.null(x$base)) paste0(" (", kFilterNames[[x$base]], ", ", x$rounds, " rounds)"),
      " filter: ", x$n, " individuals (", x$cases, " cases, ", x$controls, " controls), ", nrow(scores),
      " SNPs scored, ", x$keep, " kept\n", sep = "")
  shown <- scores[order(scores$rank), , drop = FALSE]
  shown <- utils::head(shown, checkTop(top))
  rownames(shown) <- NULL
  if (!is.null(shown$round)) shown$round <- ifelse(is.na(shown$round), "kept", as.character(shown$round))
  print(shown, digits = 4)
  if (nrow(scores) > nrow(shown)) cat("... ", nrow(scores) - nrow(shown), " more SNPs\n", sep = "")
  invisible(x)
}

#' @describeIn mdrFilter The scores table, one row per SNP.
#' @param row.names,optional Unused, as for [base::as.data.frame()].
#' @param ... Unused by `print()` and `as.data.frame()`; graphical parameters
#'   for [graphics::plot()] in `plot()`.
#' @export
as.data.frame.mdrFilter <- function(x, row.names = NULL, optional = FALSE, ...) x$scores

#' @describeIn mdrFilter The scores from best to worst, the kept SNPs in the
#'   darker colour and the best `labels` of them named. Returns invisibly a
#'   list of what was drawn: `xlim`, `ylim`, `main`, the plot `region` and the
#'   `legend` labels and box (device coordinates), and the `labelled` SNPs.
#' @param col Colours of the kept and of the other SNPs.
#' @param labels How many of the best SNPs to name.
#' @export
plot.mdrFilter <- function(x, col = c(kept = "black", dropped = "grey65"), labels = 5, ...) {
  col <- someColours(col, c("black", "grey65"))
  scores <- x$scores[order(x$scores$rank), , drop = FALSE]
  args <- withUserArgs(list(x = scores$rank, y = scores$score, pch = 16, cex = 0.6,
                            col = ifelse(scores$kept, col[1], col[2]), xlab = "SNPs, best first",
                            ylab = "Score", mgp = titleLines,
                            main = paste(kFilterNames[[x$method]], "scores")), list(...))
  do.call(graphics::plot, args)
  labelled <- utils::head(scores[scores$kept, , drop = FALSE], labels)
  usr <- graphics::par("usr")
  if (nrow(labelled)) {
    # Best first, each label at least a line below the one before, joined to
    # its point where it had to move.
    at <- stackedBelow(labelled$score, graphics::strheight("M", cex = 0.7) * 1.3)
    step <- 0.015 * diff(usr[1:2])
    moved <- at != labelled$score
    graphics::segments(labelled$rank[moved], labelled$score[moved], labelled$rank[moved] + step, at[moved],
                       col = "grey40", xpd = NA)
    graphics::text(labelled$rank + ifelse(moved, step, 0), at, labelled$snp, pos = 4, cex = 0.7, xpd = NA)
  }
  legend <- footLegend(c(paste(x$keep, "kept"), "dropped"), pch = 16, col = col)
  invisible(list(xlim = usr[1:2], ylim = usr[3:4], main = args$main, region = plotRegion(),
                 legend = legend$labels, legendBox = legend$box, labelled = labelled$snp))
}

# Heights for labels of decreasing values: each at its value, or `gap` below
# the label before where that is lower.
stackedBelow <- function(values, gap) {
  at <- values
  for (i in seq_along(at)[-1]) at[i] <- min(values[i], at[i - 1] - gap)
  at
}
