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
#' @inheritParams mdrSearch
#' @param snps The SNPs: names or column numbers of `geno` (at least two), the
#'   result of [mdrSearch()] or [mdrCV()] (the SNPs of its models), or of
#'   [mdrFilter()] (the SNPs it kept).
#' @return An object of class `"mdrEntropy"`, a list with
#'   \describe{
#'     \item{gain}{a data frame, one row per SNP: `snp`, `bits` (its
#'       information gain), `percent` (of \eqn{H(C)} among the same
#'       individuals) and `n` (individuals genotyped).}
#'     \item{interaction}{a data frame, one row per pair: `snp1`, `snp2`,
#'       `bits` (interaction information), `percent` and `n`.}
#'     \item{entropy}{\eqn{H(C)} of all individuals, in bits.}
#'     \item{n, cases, controls, call}{the numbers of individuals, cases and
#'       controls, and the matched call.}
#'   }
#'   It has `print()`, `as.data.frame()` and `plot()` methods.
#' @seealso [plot.mdrEntropy()], [mdrFilter()], [mdrSearch()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 600 * 4, replace = TRUE), 600, 4,
#'                dimnames = list(NULL, paste0("rs", 1:4)))
#' risk <- (geno[, 1] == 1) != (geno[, 2] == 1)
#' status <- rbinom(600, 1, ifelse(risk, 0.8, 0.2))
#' e <- mdrEntropy(geno, status, snps = 1:4)
#' e
#' plot(e)
#' @export
mdrEntropy <- function(geno, status = NULL, snps) {
  call <- match.call()
  input <- genotypeInput(geno, status)
  status <- input$status
  columns <- entropySnps(snps, input$snps)
  g <- inputColumns(input, columns)
  names <- input$snps[columns]
  gain <- lapply(seq_along(columns), function(a) {
    known <- !is.na(g[, a])
    c(bits = informationGain(list(g[known, a]), status[known]), percent = NA, n = sum(known))
  })
  gain <- data.frame(snp = names, do.call(rbind, gain), stringsAsFactors = FALSE)
  pairs <- utils::combn(length(columns), 2)
  interaction <- apply(pairs, 2, function(ab) {
    known <- !is.na(g[, ab[1]]) & !is.na(g[, ab[2]])
    s <- status[known]
    together <- informationGain(list(g[known, ab[1]], g[known, ab[2]]), s)
    apart <- informationGain(list(g[known, ab[1]]), s) + informationGain(list(g[known, ab[2]]), s)
    c(bits = together - apart, percent = percentOf(together - apart, s), n = sum(known))
  })
  gain$percent <- vapply(seq_along(columns), function(a) {
    percentOf(gain$bits[a], status[!is.na(g[, a])])
  }, numeric(1))
  interaction <- data.frame(snp1 = names[pairs[1, ]], snp2 = names[pairs[2, ]], t(interaction),
                            stringsAsFactors = FALSE)
  structure(list(gain = gain, interaction = interaction, entropy = entropyBits(status),
                 n = length(status), cases = sum(status == 1), controls = sum(status == 0), call = call),
            class = "mdrEntropy")
}

# The SNPs of a search or cross-validation, or SNPs named or numbered.
entropySnps <- function(snps, names) {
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

# Entropy in bits of the classes of `status`.
entropyBits <- function(status) {
  p <- table(status) / length(status)
  -sum(p * log2(p))
}

# H(C) - H(C | genotypes): the genotype columns in `by` split the individuals
# into cells; each cell's entropy of status, weighted by its size.
informationGain <- function(by, status) {
  if (!length(status)) return(0)
  cells <- split(status, by, drop = TRUE)
  within <- sum(vapply(cells, function(s) length(s) * entropyBits(s), numeric(1))) / length(status)
  entropyBits(status) - within
}

percentOf <- function(bits, status) {
  h <- if (length(status)) entropyBits(status) else 0
  if (h > 0) 100 * bits / h else NA_real_
}

#' @describeIn mdrEntropy Prints each SNP's gain and each pair's interaction;
#'   returns `x` invisibly.
#' @param x An `"mdrEntropy"` object.
#' @param digits Significant digits shown.
#' @param ... Unused by `print()` and `as.data.frame()`; graphical parameters
#'   for the title and labels in `plot()`.
#' @export
print.mdrEntropy <- function(x, digits = 3, ...) {
  cat("Entropy of status: ", format(x$entropy, digits = digits), " bits (", x$n, " individuals: ", x$cases,
      " cases, ", x$controls, " controls)\nInformation gain of each SNP:\n", sep = "")
  print(x$gain, digits = digits, row.names = FALSE)
  cat("Interaction information of each pair (synergy > 0, redundancy < 0):\n")
  print(x$interaction[order(-abs(x$interaction$bits)), , drop = FALSE], digits = digits, row.names = FALSE)
  invisible(x)
}

#' @describeIn mdrEntropy One row per SNP and per pair: `type` (`"gain"` or
#'   `"interaction"`), `snp1`, `snp2` (`NA` for a SNP), `bits`, `percent`, `n`.
#' @param row.names,optional Unused, as for [base::as.data.frame()].
#' @export
as.data.frame.mdrEntropy <- function(x, row.names = NULL, optional = FALSE, ...) {
  g <- x$gain
  i <- x$interaction
  data.frame(type = rep(c("gain", "interaction"), c(nrow(g), nrow(i))),
             snp1 = c(g$snp, i$snp1), snp2 = c(rep(NA_character_, nrow(g)), i$snp2),
             bits = c(g$bits, i$bits), percent = c(g$percent, i$percent), n = c(g$n, i$n),
             stringsAsFactors = FALSE)
}

#' Plot an entropy interaction graph
#'
#' The SNPs on a circle, each labelled with its information gain in percent
#' of the entropy of status, and an edge for each pair labelled with its
#' interaction information in percent: synergy (positive) in the first
#' colour and solid, redundancy (negative) in the second and dashed, so the
#' graph also reads in grey; widths grow with the size of the interaction.
#'
#' @param x An `"mdrEntropy"` from [mdrEntropy()].
#' @param col Colours of synergy and redundancy edges.
#' @param minPercent Pairs whose interaction is smaller than this (in
#'   percent of the entropy of status, either sign) are not drawn.
#' @param main Title.
#' @param ... Further graphical parameters for the title and labels (e.g.
#'   `cex`, `font.main`); they take the place of the defaults.
#' @return Invisibly, a list of what was drawn: `nodes` (a data frame of
#'   `snp`, `x`, `y`, `label`), `edges` (`snp1`, `snp2`, `bits`, `percent`,
#'   `col`, `lty`, `lwd`), `main`, the plot `region` and the `legend` labels
#'   and box (device coordinates: left, right, bottom, top).
#' @seealso [mdrEntropy()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 600 * 4, replace = TRUE), 600, 4,
#'                dimnames = list(NULL, paste0("rs", 1:4)))
#' status <- rbinom(600, 1, ifelse((geno[, 1] == 1) != (geno[, 2] == 1), 0.8, 0.2))
#' plot(mdrEntropy(geno, status, snps = 1:4))
#' @export
plot.mdrEntropy <- function(x, col = c(synergy = "#B2182B", redundancy = "#4393C3"), minPercent = 0,
                            main = "Entropy interaction graph", ...) {
  col <- someColours(col, c("#B2182B", "#4393C3"))
  dots <- list(...)
  text <- withUserArgs(list(cex = 0.85), dots)
  old <- graphics::par(mar = c(3, 1, 3, 1))
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(xlim = c(-1.45, 1.45), ylim = c(-1.3, 1.3), asp = 1)
  do.call(graphics::title, withUserArgs(list(main = main), dots[names(dots) %in% c("cex.main", "font.main", "col.main")]))
  k <- nrow(x$gain)
  angle <- pi / 2 - 2 * pi * (seq_len(k) - 1) / k
  nodes <- data.frame(snp = x$gain$snp, x = cos(angle), y = sin(angle),
                      label = paste0(x$gain$snp, "\n", formatPercent(x$gain$percent)), stringsAsFactors = FALSE)
  edges <- x$interaction
  edges <- edges[!is.na(edges$percent) & abs(edges$percent) >= minPercent, , drop = FALSE]
  biggest <- max(abs(edges$bits), 0)
  edges$col <- ifelse(edges$bits >= 0, col[1], col[2])
  edges$lty <- ifelse(edges$bits >= 0, 1L, 2L)
  edges$lwd <- if (biggest > 0) 1 + 5 * abs(edges$bits) / biggest else rep(1, nrow(edges))
  from <- match(edges$snp1, nodes$snp)
  to <- match(edges$snp2, nodes$snp)
  graphics::segments(nodes$x[from], nodes$y[from], nodes$x[to], nodes$y[to], col = edges$col,
                     lty = edges$lty, lwd = edges$lwd)
  if (nrow(edges)) {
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
  graphics::points(nodes$x, nodes$y, pch = 21, cex = 3.2, bg = "white", col = "black", lwd = 1.5)
  # Each label on the outer side of its node: right, left, above or below.
  side <- ifelse(nodes$x > 0.3, 4, ifelse(nodes$x < -0.3, 2, ifelse(nodes$y > 0, 3, 1)))
  graphics::text(nodes$x, nodes$y, nodes$label, pos = side, offset = 1.1, cex = text$cex, xpd = NA)
  legend <- footLegend(c("synergy", "redundancy"), col = col, lty = c(1, 2), lwd = 2)
  invisible(list(nodes = nodes, edges = edges, main = main, region = plotRegion(), legend = legend$labels,
                 legendBox = legend$box))
}

formatPercent <- function(p) ifelse(is.na(p), "NA", paste0(formatC(p, format = "f", digits = 2), "%"))
