{{define "title"}}Edit school{{end}}
{{define "current-school"}} aria-current="true"{{end}}
{{define "content"}}
<h1>Edit school</h1>
<form class="card" method="post" action="/school/{{.School.ID}}/update">
  <label for="name">Name</label>
  <input id="name" name="Name" value="{{.School.Name}}">
  <label for="address">Address</label>
  <input id="address" name="Address" value="{{.School.Address}}">
  <label for="domain">Mail domain</label>
  <input id="domain" name="Domain" value="{{.School.Domain}}">
  <button type="submit">Save</button>
</form>
{{end}}
