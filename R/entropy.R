#' Entropy-based interaction graph of SNPs
#'
#' How much each SNP tells about the case-control status, and how much more
#' (synergy) or less (redundancy) two SNPs tell together than apart, as MDR
#' users draw it after a search. In bits, from the genotype counts of cases
#' and controls:
#' \itemize{
#'   \item the information gain of SNP A, \eqn{IG(A;C) = H(C) - H(C|A)};
#'   \item the interaction information of SNPs A and B,
#'     \eqn{IG(A,B;C) - IG(A;C) - IG(B;C)}: positive when the pair tells more
#'     than the sum of its SNPs (synergy), negative when they tell the same
#'     (redundancy).
#' }
#' Individuals missing at a SNP are left out of that SNP's gain, and those
#' missing at either SNP of a pair out of all three terms of that pair's
#' interaction (and of the \eqn{H(C)} they are measured against); empty
#' genotype cells add nothing.
#'
#' Plug-in estimates are biased upwards: with a status that tells nothing,
#' a SNP's gain is about \eqn{2 / (2 N \ln 2)} bits and a pair's interaction
#' information about \eqn{4 / (2 N \ln 2)} bits when all three genotypes
#' (and all nine pairs of genotypes) occur among the \eqn{N} individuals
#' (0.29 % of \eqn{H(C)} at \eqn{N = 1000} and an even status), and more
#' where genotypes are rare. So nearly every pair of unrelated SNPs shows
#' some "synergy". Two references are therefore given beside the plug-in
#' value. The Miller-Madow estimate (`corrected`) subtracts the first-order
#' bias, \eqn{(m - 1) / (2 N \ln 2)} for each entropy over \eqn{m} occupied
#' cells; with rare genotypes (sparse cells) it still leaves a bias of the
#' same sign. The permutation reference is the same statistic under
#' `permutations` random relabellings of the status (which keep the numbers
#' of cases and controls): `null`, their mean, is the bias of that pair's
#' table under no association, so `excess` (`bits - null`) is the
#' bias-corrected estimate; `p` is the share of labellings (the data's among
#' them) at least as far from their mean as the data, in either direction.
#' `pAdjusted` compares each pair with the largest distance over all pairs
#' in each labelling (each pair's distances in units of its spread), so that
#' pairs with `pAdjusted` at most 0.05 are, together, false with a chance of
#' at most 5 % under no association: these are the edges
#' [plot.mdrEntropy()] draws.
#'
#' @inheritParams mdrSearch
#' @param snps The SNPs: names or column numbers of `geno` (at least two), the
#'   result of [mdrSearch()] or [mdrCV()] (the SNPs of its models), or of
#'   [mdrFilter()] (the SNPs it kept). `NULL` takes every SNP of `geno`
#'   when it has at most 50.
#' @param permutations Relabellings of the status for the permutation
#'   reference (0 for none).
#' @param seed Seed of the relabellings; `NULL` draws them from the session's
#'   random number stream.
#' @return An object of class `"mdrEntropy"`, a list with
#'   \describe{
#'     \item{gain}{a data frame, one row per SNP: `snp`, `bits` (its
#'       information gain), `percent` (of \eqn{H(C)} among the same
#'       individuals), `n` (individuals genotyped) and `corrected` (the
#'       Miller-Madow estimate, in bits).}
#'     \item{interaction}{a data frame, one row per pair: `snp1`, `snp2`,
#'       `bits` (interaction information), `percent`, `n`, `corrected`
#'       (Miller-Madow, in bits), `null` (mean over the relabellings, in bits),
#'       `excess` (`bits - null`), `p` and `pAdjusted` (permutation p-values,
#'       two-sided); the last four `NA` without permutations.}
#'     \item{entropy}{\eqn{H(C)} of all individuals, in bits.}
#'     \item{n, cases, controls, call}{the numbers of individuals, cases and
#'       controls, and the matched call.}
#'     \item{permutations}{the number of relabellings.}
#'   }
#'   It has `print()`, `as.data.frame()` and `plot()` methods.
#' @seealso [plot.mdrEntropy()], [mdrFilter()], [mdrSearch()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 600 * 4, replace = TRUE), 600, 4,
#'                dimnames = list(NULL, paste0("rs", 1:4)))
#' risk <- (geno[, 1] == 1) != (geno[, 2] == 1)
#' status <- rbinom(600, 1, ifelse(risk, 0.8, 0.2))
#' e <- mdrEntropy(geno, status, seed = 1)
#' e
#' plot(e)
#' @export
mdrEntropy <- function(geno, status = NULL, snps = NULL, permutations = 1000, seed = NULL, threads = NULL) {
  call <- match.call()
  input <- genotypeInput(geno, status)
  status <- input$status
  permutations <- checkRelabellings(permutations)
  threads <- scanThreads(threads)
  columns <- entropySnps(snps, input$snps, if (is.null(input$arg)) "geno" else input$arg)
  packed <- entropyPacked(input, columns, threads)
  masks <- withSeed(seed, relabellingMasks(packed, permutations))
  scan <- .Call("mdrEntropyScan", packed, masks, -1L, threads, PACKAGE = "Varnok")
  names <- input$snps[columns]
  gain <- data.frame(snp = names, bits = scan$gainBits, percent = percentOf(scan$gainBits, scan$gainEntropy),
                     n = scan$gainN, corrected = scan$gainCorrected, stringsAsFactors = FALSE)
  pairs <- utils::combn(length(columns), 2)
  interaction <- data.frame(snp1 = names[pairs[1, ]], snp2 = names[pairs[2, ]], bits = scan$bits,
                            percent = percentOf(scan$bits, scan$entropy), n = scan$n,
                            corrected = scan$corrected, null = scan$null, excess = scan$bits - scan$null, p = scan$p,
                            pAdjusted = scan$pAdjusted, stringsAsFactors = FALSE)
  structure(list(gain = gain, interaction = interaction, entropy = entropyBits(status),
                 n = length(status), cases = sum(status == 1), controls = sum(status == 0), call = call,
                 permutations = permutations),
            class = "mdrEntropy")
}

# SNPs drawn as large nodes with two-line labels beside them, and the most
# edges labelled (beyond, the labels hide the graph).
kEntropyRoomy <- 16L
kEntropyLabelledEdges <- 15L

# SNPs taken whole when `snps` is NULL: beyond this a graph is unreadable and
# the pairs are many.
kEntropyAllSnps <- 50L

# The SNPs of a search or cross-validation, or SNPs named or numbered.
entropySnps <- function(snps, names, arg = "geno") {
  if (is.null(snps)) {
    if (length(names) > kEntropyAllSnps) {
      stopArg("'", arg, "' has ", length(names), " SNPs; without 'snps' mdrEntropy() takes them all only up ",
              "to ", kEntropyAllSnps, ": choose some, e.g. those a filter keeps: ",
              "snps = mdrFilter(geno, status, keep = 20)")
    }
    snps <- seq_along(names)
  }
  if (inherits(snps, "mdrSearch")) snps <- snps$models$snps
  if (inherits(snps, "mdrCV")) snps <- snps$orders$snps
  if (inherits(snps, "mdrFilter")) snps <- snps$snps
  if (inherits(snps, c("mdrSearch", "mdrCV")) || is.character(snps)) {
    snps <- unique(unlist(strsplit(as.character(snps), ",", fixed = TRUE)))
  }
  columns <- checkSnps(snps, names, most = length(names))
  if (length(columns) < 2L) stopArg("'snps' must name at least two SNPs")
  columns
}

checkRelabellings <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n != round(n) || n < 0 || n > 1e6) {
    stopArg("'permutations' must be a whole number from 0 to 1e6, not ", listSome(as.character(n)))
  }
  as.integer(n)
}

# The chosen SNPs of the input's individuals, packed with their status (the
# codes of a matrix are checked by genotypeInput()).
entropyPacked <- function(input, columns, threads = 1L) {
  if (is.null(input$data)) return(packGenotypes(input$geno[, columns, drop = FALSE], input$status))
  packedSubset(input$data$packed, input$rows, columns, input$status, threads)
}

# Case masks of `count` random relabellings of the packed status, drawn in
# groups so that no more than a few million permuted rows are held at once.
relabellingMasks <- function(packed, count) {
  n <- packed$individuals
  size <- max(1, floor(4e6 / max(n, 1)))
  groups <- split(seq_len(count), (seq_len(count) - 1L) %/% size)
  masks <- lapply(groups, function(i) caseMasks(packed, vapply(i, function(.) sample.int(n), integer(n))))
  if (length(masks)) do.call(c, unname(masks)) else raw(0)
}

# Entropy in bits of the classes of `status`.
entropyBits <- function(status) {
  p <- table(status) / length(status)
  -sum(p * log2(p))
}

percentOf <- function(bits, entropy) ifelse(entropy > 0, 100 * bits / entropy, NA_real_)

#' @describeIn mdrEntropy Prints each SNP's gain and the pairs' interactions,
#'   the pairs furthest beyond their permutation reference first (without
#'   permutations, the largest Miller-Madow estimates first); returns `x`
#'   invisibly.
#' @param x An `"mdrEntropy"` object.
#' @param digits Significant digits shown.
#' @param pairs The most pairs printed.
#' @param ... Unused by `print()` and `as.data.frame()`; graphical parameters
#'   for the title and labels in `plot()`.
#' @export
print.mdrEntropy <- function(x, digits = 3, pairs = 20, ...) {
  cat("Entropy of status: ", format(x$entropy, digits = digits), " bits (", x$n, " individuals: ", x$cases,
      " cases, ", x$controls, " controls)\nInformation gain of each SNP:\n", sep = "")
  print(entropyTable(x$gain, digits), row.names = FALSE, right = TRUE)
  cat("Interaction information of each pair (synergy > 0, redundancy < 0):\n")
  i <- x$interaction
  shown <- head(entropyOrder(i), pairs)
  columns <- setdiff(names(i), if (isTRUE(x$permutations > 0)) "null" else c("null", "excess", "p", "pAdjusted"))
  print(entropyTable(i[shown, columns, drop = FALSE], digits), row.names = FALSE, right = TRUE)
  if (nrow(i) > length(shown)) cat("... and ", nrow(i) - length(shown), " more pairs\n", sep = "")
  cat(strwrap(paste0(
    "Plug-in bits are biased upwards, by about 4 / (2 N ln 2) bits per pair (",
    format(4 / (2 * x$n * log(2)), digits = 2), " here); 'corrected' is the Miller-Madow estimate",
    if (isTRUE(x$permutations > 0)) {
      paste0(", 'excess' the bits beyond their mean over ", x$permutations, " permutations of the status ",
             "('null'), 'p' its p-value and 'pAdjusted' the p-value over all ", nrow(i), " pairs")
    }, "."), width = getOption("width")), sep = "\n")
  invisible(x)
}

# Bits in fixed decimals (two more than `digits`), percents in two, p-values
# in `digits` significant digits.
entropyTable <- function(frame, digits) {
  for (field in intersect(names(frame), c("bits", "corrected", "null", "excess"))) {
    frame[[field]] <- formatC(frame[[field]], format = "f", digits = digits + 2)
  }
  frame$percent <- formatC(frame$percent, format = "f", digits = 2)
  for (field in intersect(names(frame), c("p", "pAdjusted"))) {
    frame[[field]] <- formatC(frame[[field]], format = "g", digits = digits)
  }
  frame
}

# Pairs furthest beyond the reference first.
entropyOrder <- function(i) {
  if (all(is.na(i$p))) return(order(-abs(i$corrected)))
  order(i$pAdjusted, i$p, -abs(i$excess))
}

#' @describeIn mdrEntropy One row per SNP and per pair: `type` (`"gain"` or
#'   `"interaction"`), `snp1`, `snp2` (`NA` for a SNP), `bits`, `percent`, `n`,
#'   `corrected`, and the pairs' `null`, `excess`, `p` and `pAdjusted` (`NA`
#'   for a SNP).
#' @param row.names,optional Unused, as for [base::as.data.frame()].
#' @export
as.data.frame.mdrEntropy <- function(x, row.names = NULL, optional = FALSE, ...) {
  g <- x$gain
  i <- x$interaction
  out <- data.frame(type = rep(c("gain", "interaction"), c(nrow(g), nrow(i))),
                    snp1 = c(g$snp, i$snp1), snp2 = c(rep(NA_character_, nrow(g)), i$snp2),
                    bits = c(g$bits, i$bits), percent = c(g$percent, i$percent), n = c(g$n, i$n),
                    corrected = c(g$corrected, i$corrected), stringsAsFactors = FALSE)
  for (field in c("null", "excess", "p", "pAdjusted")) out[[field]] <- c(rep(NA_real_, nrow(g)), i[[field]])
  out
}

#' Plot an entropy interaction graph
#'
#' The SNPs on a circle, each labelled with its information gain in percent
#' of the entropy of status, and an edge for each pair labelled with its
#' interaction information in percent: synergy (positive) in the first
#' colour and solid, redundancy (negative) in the second and dashed, so the
#' graph also reads in grey; widths grow with the size of the interaction.
#'
#' By default only the pairs beyond the permutation reference are drawn
#' (`pAdjusted` at most `alpha`, see [mdrEntropy()]): plug-in interaction
#' information is positive for nearly every pair of unrelated SNPs, so a
#' graph of every pair draws estimation bias as synergy. A line under the
#' title says how many pairs are drawn of how many. Beyond 16 SNPs the nodes
#' are small and labelled on one line, and beyond 15 edges the edges are not
#' labelled.
#'
#' @param x An `"mdrEntropy"` from [mdrEntropy()].
#' @param col Colours of synergy and redundancy edges.
#' @param minPercent Pairs whose interaction is smaller than this (in
#'   percent of the entropy of status, either sign) are not drawn.
#' @param edges `"beyond"`: the pairs beyond the permutation reference (every
#'   pair, with a message, when `x` has no permutations); `"all"`: every pair.
#' @param alpha The largest `pAdjusted` of a pair beyond the reference.
#' @param maxEdges The most edges drawn: beyond it, those furthest beyond the
#'   reference, with a message (`Inf`: no limit).
#' @param main Title.
#' @param ... Further graphical parameters for the title and labels (e.g.
#'   `cex`, `font.main`); they take the place of the defaults.
#' @return Invisibly, a list of what was drawn: `nodes` (a data frame of
#'   `snp`, `x`, `y`, `label`), `edges` (`snp1`, `snp2`, `bits`, `percent`,
#'   `col`, `lty`, `lwd`), `main`, the `note` under it, the plot `region` and
#'   the `legend` labels and box (device coordinates: left, right, bottom,
#'   top).
#' @seealso [mdrEntropy()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 600 * 4, replace = TRUE), 600, 4,
#'                dimnames = list(NULL, paste0("rs", 1:4)))
#' status <- rbinom(600, 1, ifelse((geno[, 1] == 1) != (geno[, 2] == 1), 0.8, 0.2))
#' plot(mdrEntropy(geno, status, snps = 1:4, seed = 1))
#' @export
plot.mdrEntropy <- function(x, col = c(synergy = "#B2182B", redundancy = "#4393C3"), minPercent = 0,
                            edges = c("beyond", "all"), alpha = 0.05, maxEdges = 30,
                            main = "Entropy interaction graph", ...) {
  edges <- match.arg(edges)
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha < 0 || alpha > 1) {
    stopArg("'alpha' must be a number from 0 to 1, not ", listSome(as.character(alpha)))
  }
  if (!identical(maxEdges, Inf)) maxEdges <- checkCount(maxEdges, "maxEdges")
  col <- someColours(col, c("#B2182B", "#4393C3"))
  dots <- list(...)
  text <- withUserArgs(list(cex = 0.85), dots)
  old <- graphics::par(mar = c(3, 1, 3, 1))
  on.exit(graphics::par(old))
  graphics::plot.new()
  k <- nrow(x$gain)
  # Beyond a few SNPs, two-line labels beside large nodes overlap: small nodes
  # and one-line labels pointing outwards.
  compact <- k > kEntropyRoomy
  reach <- if (compact) 1.4 else 1
  graphics::plot.window(xlim = c(-1.45, 1.45) * reach, ylim = c(-1.3, 1.3) * reach, asp = 1)
  do.call(graphics::title, withUserArgs(list(main = main), dots[names(dots) %in% c("cex.main", "font.main", "col.main")]))
  angle <- pi / 2 - 2 * pi * (seq_len(k) - 1) / k
  nodes <- data.frame(snp = x$gain$snp, x = cos(angle), y = sin(angle),
                      label = paste0(x$gain$snp, if (compact) " " else "\n", formatPercent(x$gain$percent)),
                      stringsAsFactors = FALSE)
  drawn <- entropyEdges(x, edges, alpha, minPercent, maxEdges)
  edges <- drawn$edges
  graphics::mtext(drawn$note, side = 3, line = 0.3, cex = 0.9 * text$cex)
  biggest <- max(abs(edges$bits), 0)
  edges$col <- ifelse(edges$bits >= 0, col[1], col[2])
  edges$lty <- ifelse(edges$bits >= 0, 1L, 2L)
  edges$lwd <- if (biggest > 0) 1 + 5 * abs(edges$bits) / biggest else rep(1, nrow(edges))
  from <- match(edges$snp1, nodes$snp)
  to <- match(edges$snp2, nodes$snp)
  graphics::segments(nodes$x[from], nodes$y[from], nodes$x[to], nodes$y[to], col = edges$col,
                     lty = edges$lty, lwd = edges$lwd)
  if (nrow(edges) && nrow(edges) <= kEntropyLabelledEdges) {
    # A third of the way along, so that the labels of crossing edges part.
    at <- list(x = nodes$x[from] + (nodes$x[to] - nodes$x[from]) / 3,
               y = nodes$y[from] + (nodes$y[to] - nodes$y[from]) / 3)
    labels <- formatPercent(edges$percent)
    size <- 0.8 * text$cex
    w <- graphics::strwidth(labels, cex = size, font = 2) / 2 * 1.15
    h <- graphics::strheight(labels, cex = size, font = 2) / 2 * 1.6
    graphics::rect(at$x - w, at$y - h, at$x + w, at$y + h, col = "white", border = NA)
    graphics::text(at$x, at$y, labels, cex = size, col = edges$col, font = 2)
  }
  if (compact) {
    graphics::points(nodes$x, nodes$y, pch = 21, cex = 1.3, bg = "white", col = "black", lwd = 1)
    # Text on the left half turned over, so that every label reads left to right.
    left <- nodes$x < -1e-9
    degrees <- angle * 180 / pi + ifelse(left, 180, 0)
    for (j in seq_len(k)) {
      graphics::text(1.07 * nodes$x[j], 1.07 * nodes$y[j], nodes$label[j], srt = degrees[j],
                     adj = c(if (left[j]) 1 else 0, 0.5), cex = text$cex * min(1, 40 / k), xpd = NA)
    }
  } else {
    graphics::points(nodes$x, nodes$y, pch = 21, cex = 3.2, bg = "white", col = "black", lwd = 1.5)
    # Each label on the outer side of its node: right, left, above or below.
    side <- ifelse(nodes$x > 0.3, 4, ifelse(nodes$x < -0.3, 2, ifelse(nodes$y > 0, 3, 1)))
    graphics::text(nodes$x, nodes$y, nodes$label, pos = side, offset = 1.1, cex = text$cex, xpd = NA)
  }
  legend <- footLegend(c("synergy", "redundancy"), col = col, lty = c(1, 2), lwd = 2)
  invisible(list(nodes = nodes, edges = edges, main = main, note = drawn$note, region = plotRegion(),
                 legend = legend$labels, legendBox = legend$box))
}

# The pairs a graph draws, furthest beyond the reference first, and the line
# that says which they are.
entropyEdges <- function(x, which, alpha, minPercent, maxEdges) {
  i <- x$interaction
  reference <- which == "beyond" && any(!is.na(i$pAdjusted))
  if (which == "beyond" && !reference) {
    message("no permutation reference (mdrEntropy(permutations = 0)): drawing every pair")
  }
  keep <- !is.na(i$percent) & abs(i$percent) >= minPercent
  if (reference) keep <- keep & i$pAdjusted <= alpha
  chosen <- which(keep)
  if (length(chosen) > maxEdges) {
    message("drawing the ", maxEdges, " of ", length(chosen), " pairs furthest beyond the reference; ",
            "set 'maxEdges' to draw more")
    chosen <- sort(intersect(entropyOrder(i), chosen)[seq_len(maxEdges)])
  }
  note <- if (reference) {
    paste0(length(chosen), " of ", nrow(i), " pairs beyond the permutation reference (family-wise ",
           format(100 * alpha), "%)")
  } else {
    paste0(length(chosen), " of ", nrow(i), " pairs, plug-in estimates")
  }
  list(edges = i[chosen, , drop = FALSE], note = note)
}

formatPercent <- function(p) ifelse(is.na(p), "NA", paste0(formatC(p, format = "f", digits = 2), "%"))
