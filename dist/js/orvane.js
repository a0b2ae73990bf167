// Delete buttons: <button data-delete="/subjects/3/delete" data-confirm="...">.
// The server answers a DELETE with {"redirect_url": "..."}; the browser then goes there.
document.addEventListener("click", async (event) => {
  const button = event.target.closest("[data-delete]");
  if (!button) return;
  event.preventDefault();
  const question = button.dataset.confirm;
  if (question && !window.confirm(question)) return;
  button.disabled = true;
  try {
    const reply = await fetch(button.dataset.delete, {
      method: "DELETE",
      credentials: "same-origin",
      headers: { Accept: "application/json" },
    });
    if (!reply.ok) throw new Error(await reply.text());
    const { redirect_url: target } = await reply.json();
    window.location.assign(target);
  } catch (err) {
    button.disabled = false;
    window.alert("The record could not be deleted.\n\n" + err.message);
  }
});
